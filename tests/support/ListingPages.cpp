/*
 * Builds listing pages as HTML text, both well-formed and broken. Complete rows all come from
 * RowHtml(), and Table() wraps them into a whole page. The broken pages are bare runs of rows or
 * row pieces without that wrapping, grown until they reach a given size or count, so that a row
 * starts but its expected end never comes.
 */
#include "ListingPages.h"

#include <cctype>

namespace testsupport {

namespace {

std::string RowStart(int number, const std::string& color = "F5F5F5")
{
    return "<tr  bgcolor=\"#" + color + "\">\n  <td height=\"34\" align=\"center\">" + std::to_string(number) +
           "</td>\n";
}

std::string Table(const std::string& rows)
{
    return "<html><body><table>\n" + rows + "</table></body></html>\n";
}

} // namespace

std::string WithoutEnd(const std::string& row)
{
    // The last "</tr>" is the row's own; the line break after it goes too.
    return row.substr(0, row.rfind("</tr>"));
}

std::string CutBeforeResultLink(const std::string& row)
{
    // The last link of a full row is the title's, so the keyword link and the cells between stay.
    return row.substr(0, row.rfind("<a href="));
}

std::string RowHtml(const RowCells& row, int number)
{
    const std::string keywordLink =
        row.keywordLink.empty() ? "http://www.baidu.com/s?wd=" + row.keyword : row.keywordLink;
    return RowStart(number, row.color) + "  <td height=\"34\" align=\"left\"><a href=\"" + keywordLink +
           "\" target=\"_blank\">" + row.keyword + "</a></td>\n  <td height=\"34\" align=\"center\">" + row.rank +
           "</td>\n  <td height=\"34\" align=\"right\">" + row.volume + "</td>\n  <td height=\"34\" align=\"right\">" +
           row.indexed + "</td>\n  <td height=\"34\" align=\"left\"><a href=\"" + row.link + "\" target=\"_blank\">" +
           row.title + "</a></td>\n</tr>\n";
}

std::string PageHtml(const std::vector<RowCells>& rows)
{
    std::string html;
    int number = 1;
    for (const auto& row : rows)
        html += RowHtml(row, number++);
    return Table(html);
}

std::string ListingRow(int number)
{
    const std::string n = std::to_string(number);
    RowCells row;
    row.keyword = "keyword " + n;
    row.keywordLink = "http://www.baidu.com/s?wd=k" + n;
    row.rank = n;
    row.volume = "1200";
    row.indexed = "34000";
    row.link = "http://www.baidu.com/link?url=r" + n;
    row.title = "a page title " + n;
    return RowHtml(row, number);
}

std::string ListingPage(int rows, int first)
{
    std::string html;
    for (int n = first; n < first + rows; ++n)
        html += ListingRow(n);
    return Table(html);
}

std::string OpenRowPage(std::size_t bytes)
{
    const std::string open = WithoutEnd(ListingRow(1));
    // Starts at the number cell, so each repeat brings all the cells of a row again but no new row
    // start.
    const std::string cells = open.substr(open.find("  <td"));
    std::string page = open;
    while (page.size() < bytes)
        page += cells;
    return page;
}

std::string RowStartsPage(int count)
{
    std::string page;
    for (int n = 1; n <= count; ++n) {
        std::string start = RowStart(n) + "  <td height=\"34\" align=\"left\">no link</td>\n";
        // Pads every row to 249 bytes, 250 with the line break, however many digits its number
        // has: row 1 takes 108 bytes and gets 141 dots. A start longer than 249 would wrap the
        // unsigned subtraction.
        start.append(249 - start.size(), '.');
        page += start + "\n";
    }
    return page;
}

std::string RowsWithoutEndPage(std::size_t bytes)
{
    std::string page;
    for (int n = 1; page.size() < bytes; ++n)
        page += WithoutEnd(ListingRow(n)) + "\n";
    return page;
}

std::string RowsCutBeforeResultLinkPage(std::size_t bytes)
{
    std::string page;
    for (int n = 1; page.size() < bytes; ++n)
        page += CutBeforeResultLink(ListingRow(n));
    return page;
}

std::string RowStartThenCellOpeningsPage(std::size_t bytes)
{
    std::string page = RowStart(1);
    page.erase(page.rfind("</td>")); // the first cell ends with the first repeat
    while (page.size() < bytes)
        page += "</td>\n  <td height=\"34\" align=\"left\"><a href=\"";
    return page;
}

std::string RowStartThenLinkEndsPage(std::size_t bytes)
{
    std::string page = RowStart(1) + "  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/s?wd=k";
    // Each repeat offers another place where the keyword link's address could end, but no "</a>"
    // ever follows.
    while (page.size() < bytes)
        page += "\" target=\"_blank\">k";
    return page;
}

std::string RowStartThenBlanksPage(std::size_t bytes)
{
    std::string page = RowStart(1);
    // The page is exactly `bytes` long unless the row start alone is longer; the comparison keeps
    // the unsigned difference from wrapping.
    page.append(bytes > page.size() ? bytes - page.size() : 0, ' ');
    return page;
}

std::string UpperCase(std::string page)
{
    // toupper() is undefined for negative values other than EOF, which a plain char above 127 may
    // be; hence the cast.
    for (char& c : page)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return page;
}

} // namespace testsupport
