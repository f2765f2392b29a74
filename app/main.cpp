#include <QApplication>

#include "app/ProgramEntry.h"
#include "platform/Runtime.h"

int main(int argc, char** argv)
{
    // The program reads no command line: Qt is not given the arguments either.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication app(qtArgc, argv);
    const int code = ProgramEntry();
    platform::RunEndRoutine();
    return code;
}
