#pragma once

// The loaded window's components by their names. Safe from any thread: each only gives a
// reference, and the window outlives every collection worker (its owner joins them first). The
// operations on a component are the platform's free functions (SetPanelText, InsertRow, ...).

#include "MainWindow.h"

namespace ui {

// The window that LoadStartWindow loaded; calling this with no window loaded is a program fault.
MainWindow& 启动窗口();

inline platform::HyperLinker& 超级链接框1()
{
    return 启动窗口().超级链接框1();
}
inline platform::Label& 标签2()
{
    return 启动窗口().标签2();
}
inline platform::Button& 按钮_停止()
{
    return 启动窗口().按钮_停止();
}
inline platform::CommonDlg& 通用对话框1()
{
    return 启动窗口().通用对话框1();
}
inline platform::ExcelWorkbooks& Excel工作簿1()
{
    return 启动窗口().Excel工作簿1();
}
inline platform::ExcelApp& Excel程序1()
{
    return 启动窗口().Excel程序1();
}
inline platform::StatusBar& 状态条1()
{
    return 启动窗口().状态条1();
}
inline platform::EGrid& 高级表格1()
{
    return 启动窗口().高级表格1();
}
inline platform::Button& 按钮_导出()
{
    return 启动窗口().按钮_导出();
}
inline platform::Button& 按钮_开始采集()
{
    return 启动窗口().按钮_开始采集();
}
inline platform::EditBox& 编辑框1()
{
    return 启动窗口().编辑框1();
}
inline platform::Label& 标签1()
{
    return 启动窗口().标签1();
}

} // namespace ui
