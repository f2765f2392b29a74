// The export of grids of 36 to 65,536 rows through LibreOffice, start-up of the office included,
// against LibreOffice's own conversion of the same table from CSV (soffice --headless --convert-to
// xls, on a fresh profile). The runs are paired, export then conversion, so that both of a pair
// meet the machine in the same state; each size reports the median of the per-pair ratios and
// their range. Goals: 5,000 rows at a ratio of at most 0.9, 65,536 rows at most 1.0.
//
// The conversion reads four of the seven columns as numbers, where the export writes every cell
// as its text. Each pair is followed by a second conversion that reads every column as text, so
// that the export is also held against the office doing the same work; that ratio is for reading
// the first one, and no goal is set on it.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchServices.h"
#include "export/ExportGrid.h"
#include "platform/CommonDlg.h"
#include "platform/EGrid.h"
#include "platform/ExcelApp.h"
#include "platform/Text.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPairs = 5;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A grid of `rows` rows as a collection leaves it, and the same table as UTF-8 CSV.
void FillGrid(platform::EGrid& grid, int rows, const std::string& csvPath)
{
    std::ofstream csv(csvPath, std::ios::binary | std::ios::trunc);
    const std::vector<const char*> header = {"序号", "关键字", "排名", "搜索量", "收录量", "网址", "网页标题"};
    for (int c = 0; c < 7; ++c) {
        platform::SetCellData(grid, 0, c, platform::Gbk(header[static_cast<std::size_t>(c)]));
        csv << (c ? "," : "") << header[static_cast<std::size_t>(c)];
    }
    csv << "\n";
    for (int r = 1; r < rows; ++r) {
        const std::string n = std::to_string(r);
        const std::vector<std::string> cells = {n,
                                                "关键字" + n,
                                                std::to_string(r % 50 + 1),
                                                "1200",
                                                "45",
                                                "http://www.example.com/page/" + n,
                                                "网页标题 " + n};
        platform::InsertRow(grid, n);
        for (int c = 0; c < 7; ++c) {
            if (c > 0)
                platform::SetCellData(grid, r, c, platform::Gbk(cells[static_cast<std::size_t>(c)].c_str()));
            csv << (c ? "," : "") << cells[static_cast<std::size_t>(c)];
        }
        csv << "\n";
    }
}

// Seconds of one conversion of `csv` to .xls on a fresh profile, through LibreOffice's wrapper
// script (which restarts the office after the profile set-up, as the export does); -1 on failure.
double TimeConversion(const std::string& soffice, const std::string& csv, const QString& outDir, bool allText)
{
    // Comma, double quote, UTF-8, from line 1; with every column's type set to Text (2) when asked.
    const std::string filter =
        allText ? "--infilter=CSV:44,34,76,1,1/2/2/2/3/2/4/2/5/2/6/2/7/2" : "--infilter=CSV:44,34,76";
    QTemporaryDir profile;
    const std::string installation = "-env:UserInstallation=file://" + profile.path().toStdString();
    const std::string out = outDir.toStdString();
    std::fflush(stdout);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        execl(soffice.c_str(), soffice.c_str(), "--headless", "--norestore", installation.c_str(), filter.c_str(),
              "--convert-to", "xls", "--outdir", out.c_str(), csv.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = Seconds(Clock::now() - start);
    const QString converted =
        outDir + QLatin1Char('/') + QFileInfo(QString::fromStdString(csv)).completeBaseName() + QStringLiteral(".xls");
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && QFileInfo::exists(converted) ? seconds : -1;
}

struct ExportTiming
{
    double whole = -1;       // the export routine, its dialog answered at once
    double afterDialog = -1; // from the confirmed dialog on: start-up, cells, store, quit
};

ExportTiming TimeExport(platform::EGrid& grid, const QString& path)
{
    platform::ExcelApp app;
    platform::ExcelWorkbooks workbook;
    platform::CommonDlg dialog;
    Clock::time_point confirmed{};
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!chooser || confirmed != Clock::time_point{})
            return;
        chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        for (auto* view : chooser->findChildren<QAbstractItemView*>())
            view->clearSelection();
        confirmed = Clock::now();
        static_cast<QDialog*>(chooser)->accept();
    });
    poll.start(1);
    QFile::remove(path);
    const auto start = Clock::now();
    const exporting::ExportResult result = exporting::ExportGridToWorkbook(grid, app, workbook, dialog);
    const auto end = Clock::now();
    if (result != exporting::ExportResult::Saved || !QFileInfo::exists(path))
        return {};
    return {Seconds(end - start), Seconds(end - confirmed)};
}

} // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    const char* office = std::getenv("VANTORIN_SOFFICE");
    const std::string soffice =
        (office && *office ? QFileInfo(QString::fromLocal8Bit(office)).absolutePath().toStdString()
                           : std::string("/usr/lib/libreoffice/program")) +
        "/soffice";
    QTemporaryDir work;
    // The profile that the export keeps between exports: set up by the first export here, and
    // gone with the benchmark.
    setenv("XDG_CACHE_HOME", work.filePath(QStringLiteral("cache")).toLocal8Bit().constData(), 1);

    std::printf("%6s %7s | %9s %9s %11s | %11s | %7s %13s | %11s %7s\n", "rows", "cells", "export s", "after dlg",
                "cells/s", "convert s", "ratio", "range", "as text s", "ratio");
    std::vector<int> sizes = {36, 1000, 5000, 20000, 65536};
    if (argc > 1)
        sizes = {std::atoi(argv[1])};
    double ratio5000 = -1;
    double ratio65536 = -1;
    for (const int rows : sizes) {
        platform::EGrid grid(1, 7);
        const std::string csv = work.filePath(QStringLiteral("table-%1.csv").arg(rows)).toStdString();
        FillGrid(grid, rows, csv);
        std::vector<double> whole;
        std::vector<double> after;
        std::vector<double> conversion;
        std::vector<double> ratios;
        std::vector<double> textConversion;
        std::vector<double> textRatios;
        for (int pair = 0; pair < kPairs; ++pair) {
            const ExportTiming timing = TimeExport(grid, work.filePath(QStringLiteral("export-%1.xls").arg(rows)));
            const double converted = TimeConversion(soffice, csv, work.path(), false);
            const double convertedAsText = TimeConversion(soffice, csv, work.path(), true);
            if (timing.whole < 0 || converted < 0 || convertedAsText < 0) {
                std::fprintf(stderr, "the %d-row %s failed\n", rows, timing.whole < 0 ? "export" : "conversion");
                return 1;
            }
            whole.push_back(timing.whole);
            after.push_back(timing.afterDialog);
            conversion.push_back(converted);
            ratios.push_back(timing.afterDialog / converted);
            textConversion.push_back(convertedAsText);
            textRatios.push_back(timing.afterDialog / convertedAsText);
        }
        const int cells = rows * 7;
        const bench::Spread ratioSpread = bench::SpreadOf(ratios);
        const double ratio = ratioSpread.median;
        const double afterMedian = bench::SpreadOf(after).median;
        std::printf("%6d %7d | %9.3f %9.3f %11.0f | %11.3f | %7.2f %6.2f-%-6.2f | %11.3f %7.2f\n", rows, cells,
                    bench::SpreadOf(whole).median, afterMedian, cells / afterMedian, bench::SpreadOf(conversion).median,
                    ratio, ratioSpread.min, ratioSpread.max, bench::SpreadOf(textConversion).median,
                    bench::SpreadOf(textRatios).median);
        if (rows == 5000)
            ratio5000 = ratio;
        if (rows == 65536)
            ratio65536 = ratio;
    }
    std::printf("medians of %d pairs (export, then conversion, then conversion with every column as text); ratio = "
                "the export from the confirmed dialog on / the conversion, per pair\n",
                kPairs);
    if (ratio65536 >= 0)
        std::printf("export_bench 65536 rows ratio: %.2f (goal 1.0)\n", ratio65536);
    if (ratio5000 >= 0)
        std::printf("export_bench ratio: %.2f (goal 0.9)\n", ratio5000);
    return 0;
}
