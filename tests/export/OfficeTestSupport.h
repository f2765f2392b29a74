#pragma once

// What the export tests share: reading a saved workbook back with an independent reader
// (python3-xlrd), and finding what an office started by this test process left behind.

#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include <QString>
#include <QStringList>

namespace office_test {

// xlrd's cell types.
constexpr int kEmpty = 0;
constexpr int kText = 1;

struct XlsCell
{
    int type = kEmpty;
    QString value;
    QString numberFormat; // "General", "@" (Text), ...
};

struct XlsSheet
{
    int rows = 0;
    int columns = 0;
    std::vector<int> rowHeights;             // the distinct heights of the rows the file describes
    std::vector<std::vector<XlsCell>> cells; // the rows read cell by cell
    std::map<QString, XlsCell> named;        // the cells asked for by reference

    // A cell of the rows read (an empty cell outside the sheet).
    XlsCell at(int row, int column) const;
};

struct XlsWorkbook
{
    std::vector<XlsSheet> sheets;
};

// The workbook at `path` as xlrd reads it: all rows, or the first `rows` only, and the cells named
// in `references` ("a1", "i40000"). None when xlrd cannot read it.
std::optional<XlsWorkbook> ReadXls(const QString& path, int rows = -1, const QStringList& references = {});

// Child processes of this process whose name starts with `namePrefix`, zombies included: with
// "soffice", an office that an export left running or unreaped.
std::vector<int> ChildProcesses(const std::string& namePrefix = "");
inline std::vector<int> OfficeChildren()
{
    return ChildProcesses("soffice");
}

// Where an office listening on the pipe `pipeName` has its socket.
inline std::string PipeSocketOf(const std::string& pipeName)
{
    return "/tmp/OSL_PIPE_" + std::to_string(getuid()) + "_" + pipeName;
}

// The shell script of a fake office: it listens on the pipe named in its --accept argument, as
// the office does, and then runs the Python statements `then` (the socket is `s`).
inline std::string ListeningOfficeScript(const std::string& then)
{
    return "name=$(echo \"$@\" | sed -n 's/.*--accept=pipe,name=\\([^;]*\\);.*/\\1/p')\n"
           "exec /usr/bin/python3 -c 'import socket,sys,time; s=socket.socket(socket.AF_UNIX); "
           "s.bind(sys.argv[1]); s.listen()\n" +
           then + "' \"" + PipeSocketOf("$name") + "\"";
}

// The process exists and is not a zombie.
bool IsAlive(int pid);

// Profile and temporary folders in the temporary folder and pipe sockets in /tmp that an office of
// this process left behind.
std::vector<std::string> LeftOfficeFiles();

// The bytes of the file at `path` (none when it cannot be read).
std::string ReadAll(const std::string& path);

// A program file at `path` with `script` as its text, executable.
void WriteProgram(const std::string& path, const std::string& script);

} // namespace office_test
