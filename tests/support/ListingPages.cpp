#include "ListingPages.h"

namespace testsupport {

namespace {

std::string RowStart(int number)
{
    return "<tr  bgcolor=\"#F5F5F5\">\n  <td height=\"34\" align=\"center\">" + std::to_string(number) + "</td>\n";
}

std::string WithoutEnd(const std::string& row)
{
    return row.substr(0, row.rfind("</tr>"));
}

} // namespace

std::string ListingRow(int number)
{
    const std::string n = std::to_string(number);
    return RowStart(number) + "  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/s?wd=k" + n +
           "\" target=\"_blank\">keyword " + n + "</a></td>\n  <td height=\"34\" align=\"center\">" + n +
           "</td>\n  <td height=\"34\" align=\"right\">1200</td>\n  <td height=\"34\" align=\"right\">34000</td>\n"
           "  <td height=\"34\" align=\"left\"><a href=\"http://www.baidu.com/link?url=r" +
           n + "\" target=\"_blank\">a page title " + n + "</a></td>\n</tr>\n";
}

std::string ListingPage(int rows)
{
    std::string page = "<html><body><table>\n";
    for (int n = 1; n <= rows; ++n)
        page += ListingRow(n);
    return page + "</table></body></html>\n";
}

std::string OpenRowPage(std::size_t bytes)
{
    const std::string open = WithoutEnd(ListingRow(1));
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

} // namespace testsupport
