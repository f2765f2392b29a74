/*
 * Gives the test process a private temporary and cache folder, reads saved workbooks back through
 * a Python script, and searches /proc and the temporary folders for what an office left. The
 * environment object is registered during static initialisation, so its SetUp runs before the
 * tests and later temp_directory_path() calls answer with the private folder. ReadXls turns the
 * script's JSON into XlsWorkbook values through CellOf, while ChildProcesses and IsAlive parse the
 * stat text that ReadAll delivers.
 */
#include "OfficeTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace office_test {

namespace {

// Each test process gets a temporary folder of its own, so that an office's profile folder left
// behind can be seen; the platform makes them under TMPDIR, and keeps the export's profile in
// the cache folder inside it.
class TemporaryFolderEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // Taken before TMPDIR changes below, so the folder lies in the outer temporary folder.
        // mkdtemp writes over the six X in place and needs this modifiable buffer.
        std::string folder = (std::filesystem::temp_directory_path() / "vantorin-export-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        m_folder = folder;
        setenv("TMPDIR", m_folder.c_str(), 1);
        // The office profile that the export keeps goes here too, not into the user's cache.
        setenv("XDG_CACHE_HOME", (m_folder + "/cache").c_str(), 1);
    }

    void TearDown() override
    {
        // With an error_code a failed removal is ignored instead of throwing out of the teardown.
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

private:
    std::string m_folder;
};

// GoogleTest owns and deletes the environment; the pointer exists only to make the registration
// run before main.
[[maybe_unused]] const ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new TemporaryFolderEnvironment);

XlsCell CellOf(const QJsonValue& value)
{
    // A cell arrives as [type, value, format]: [1, "abc", "@"] becomes a text cell. Elements that
    // are absent read as 0 or an empty string.
    const QJsonArray cell = value.toArray();
    return XlsCell{cell.at(0).toInt(), cell.at(1).toString(), cell.at(2).toString()};
}

} // namespace

std::string ReadAll(const std::string& path)
{
    // Read through to the end instead of by file size, because files under /proc report a size of
    // 0.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

XlsCell XlsSheet::at(int row, int column) const
{
    if (row < 0 || row >= static_cast<int>(cells.size()))
        return {};
    const auto& cellsOfRow = cells[static_cast<std::size_t>(row)];
    // Checked against this row's own length, since rows need not be equally long.
    if (column < 0 || column >= static_cast<int>(cellsOfRow.size()))
        return {};
    return cellsOfRow[static_cast<std::size_t>(column)];
}

std::optional<XlsWorkbook> ReadXls(const QString& path, int rows, const QStringList& references)
{
    QStringList arguments{QStringLiteral(VANTORIN_READ_XLS)};
    if (rows >= 0)
        arguments << QStringLiteral("--rows") << QString::number(rows);
    arguments << path << references;
    QProcess reader;
    reader.start(QStringLiteral("/usr/bin/python3"), arguments);
    // A reader that cannot start, crashes, exceeds two minutes or exits with an error ends here.
    // The test is marked failed but goes on, so callers must check the optional.
    if (!reader.waitForFinished(120000) || reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0) {
        ADD_FAILURE() << "xlrd could not read " << path.toStdString() << ": "
                      << reader.readAllStandardError().toStdString();
        return std::nullopt;
    }
    const QJsonDocument json = QJsonDocument::fromJson(reader.readAllStandardOutput());
    XlsWorkbook book;
    // Keys absent from the JSON give empty arrays and zeros, so such output yields an empty
    // workbook, not nullopt.
    for (const QJsonValue& sheetValue : json.object().value(QStringLiteral("sheets")).toArray()) {
        const QJsonObject object = sheetValue.toObject();
        XlsSheet sheet;
        sheet.rows = object.value(QStringLiteral("rows")).toInt();
        sheet.columns = object.value(QStringLiteral("columns")).toInt();
        for (const QJsonValue& height : object.value(QStringLiteral("row_heights")).toArray())
            sheet.rowHeights.push_back(height.toInt());
        for (const QJsonValue& rowValue : object.value(QStringLiteral("cells")).toArray()) {
            std::vector<XlsCell> row;
            for (const QJsonValue& cellValue : rowValue.toArray())
                row.push_back(CellOf(cellValue));
            sheet.cells.push_back(std::move(row));
        }
        const QJsonObject named = object.value(QStringLiteral("named")).toObject();
        for (auto it = named.begin(); it != named.end(); ++it)
            sheet.named[it.key()] = CellOf(it.value());
        book.sheets.push_back(std::move(sheet));
    }
    return book;
}

std::vector<int> ChildProcesses(const std::string& namePrefix)
{
    std::vector<int> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ..."; comm may hold spaces, so read from the last ')'.
        const std::string stat = ReadAll(entry.path().string() + "/stat");
        // A process that ended since the listing gives an empty text and is skipped just below.
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        // For "42 (a b) S 17" the rest is " S 17", so parent is 17. rfind with position 0 matches
        // the prefix only at the start of the name.
        if (parent == getpid() && stat.substr(open + 1, close - open - 1).rfind(namePrefix, 0) == 0)
            children.push_back(std::stoi(name));
    }
    return children;
}

bool IsAlive(int pid)
{
    const std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    rest >> state;
    // Z is a zombie and X a dead process; both still have a stat file.
    return state != "Z" && state != "X";
}

std::vector<std::string> LeftOfficeFiles()
{
    std::vector<std::string> left;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
        // An office's own temporary folder is named lu<pid><random>.tmp.
        const std::string name = entry.path().filename().string();
        if (name.rfind("vantorin-office-", 0) == 0 || (name.rfind("lu", 0) == 0 && entry.path().extension() == ".tmp"))
            left.push_back(entry.path().string());
    }
    // The underscore after the pid keeps process 12 from claiming the pipes of process 123. The
    // sockets lie in /tmp whatever TMPDIR says.
    const std::string ownPipes = PipeSocketOf("vantorin_" + std::to_string(getpid()) + "_");
    for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
        if (entry.path().string().rfind(ownPipes, 0) == 0)
            left.push_back(entry.path().string());
    }
    return left;
}

void WriteProgram(const std::string& path, const std::string& script)
{
    {
        // The inner block closes the file before anyone runs it: Linux refuses to execute a file
        // that is still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << script;
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

} // namespace office_test
