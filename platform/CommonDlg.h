#pragma once

// The file dialog component: its settings, and the modal dialog that OpenCommonDialog shows with
// them. A plain object, never shown in its window.

#include "Text.h"

namespace platform {

class CommonDlg
{
public:
    enum class Mode
    {
        Open,
        Save
    };

    Mode mode = Mode::Open;
    // Pairs of name and patterns, "|"-separated, e.g. "EXCEL文件|*.XLS"; patterns of one entry are
    // ";"-separated. The first entry is selected.
    Text filter;
    // Added to a name typed without an extension, e.g. ".xls".
    Text defaultExtension;
    // The proposed name before the dialog; the chosen file's full path after a confirmed one.
    Text fileName;
};

// Shows the dialog modally (Qt's own dialog, not the desktop's, so a test can answer it): opening
// takes an existing file, saving asks before an existing file is replaced; either way the folder
// must exist and the path must be one that a text can hold. True, with fileName the full path,
// when the user confirmed; the process's current folder is then the chosen file's folder. False,
// with fileName unchanged, when the user cancelled. UI thread; off it, runs through RunOnUiThread.
bool OpenCommonDialog(CommonDlg& dialog);

} // namespace platform
