// An earlier run of the program for the tests, to be killed: starts an office as the export does,
// prints its pid and the office's folder and pipe once the office listens, and waits.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "OfficeTestSupport.h"
#include "platform/OfficeProcess.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    platform::OfficeProcess office;
    const bool started = office.start(argv[1], std::chrono::seconds(30), [&office] {
        return std::filesystem::exists(office_test::PipeSocketOf(office.pipeName()));
    });
    if (!started)
        return 1;
    std::printf("%d %s %s\n", office.pid(), office.folder().c_str(), office.pipeName().c_str());
    std::fflush(stdout);
    for (;;)
        pause();
}
