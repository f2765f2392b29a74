#pragma once

// The program's one window, built from its design: the components with their places and texts,
// the tab order, the window's own keys (Tab, Shift+Tab, Esc) and the five handled events. It lives
// on the UI thread. It is not deleted when it closes: its owner joins the collection workers,
// which use its components, before it lets it go.

#include <memory>
#include <vector>

#include <QWidget>

namespace platform {
class Button;
class CommonDlg;
class EditBox;
class EGrid;
class ExcelApp;
class ExcelWorkbooks;
class HyperLinker;
class Label;
class StatusBar;
enum class WindowState;
} // namespace platform

namespace ui {

// The routines bound to the handled events; a null routine leaves its event unhandled.
struct EventBindings
{
    void (*moved)();
    void (*startClicked)();
    void (*stopClicked)();
    void (*exportClicked)();
    void (*urlBoxCharTyped)(int);
};

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kOuterWidth = 820;
    static constexpr int kOuterHeight = 636;

    explicit MainWindow(const EventBindings& bindings);
    ~MainWindow() override;

    platform::HyperLinker& 超级链接框1() const { return *m_超级链接框1; }
    platform::Label& 标签2() const { return *m_标签2; }
    platform::Button& 按钮_停止() const { return *m_按钮_停止; }
    platform::CommonDlg& 通用对话框1() const { return *m_通用对话框1; }
    platform::ExcelWorkbooks& Excel工作簿1() const { return *m_Excel工作簿1; }
    platform::ExcelApp& Excel程序1() const { return *m_Excel程序1; }
    platform::StatusBar& 状态条1() const { return *m_状态条1; }
    platform::EGrid& 高级表格1() const { return *m_高级表格1; }
    platform::Button& 按钮_导出() const { return *m_按钮_导出; }
    platform::Button& 按钮_开始采集() const { return *m_按钮_开始采集; }
    platform::EditBox& 编辑框1() const { return *m_编辑框1; }
    platform::Label& 标签1() const { return *m_标签1; }

    // The components that Tab and Shift+Tab visit, in their order, whether they can take part now
    // or not.
    const std::vector<QWidget*>& tabOrder() const { return m_tabOrder; }

    // The load-time moved event, raised by LoadStartWindow while the window is still hidden.
    void raiseLoadTimeMoved();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Placement
    {
        platform::WindowState state;
        QPoint position;
        QSize size;
    };

    QPoint centredPosition() const;
    // Undoes a change of the normal window's outer size; true when it had to.
    bool keepOuterSize();
    void scheduleGeometryCheck();
    // Raises the moved event when the window's state or place changed since it was last raised.
    void checkGeometry(bool waitIsOver = false);
    static bool SamePlace(const Placement& a, const Placement& b);
    Placement placement() const;
    QWidget* tabNeighbour(bool next) const;

    EventBindings m_bindings;
    platform::Label* m_标签1 = nullptr;
    platform::EditBox* m_编辑框1 = nullptr;
    platform::Button* m_按钮_开始采集 = nullptr;
    platform::Button* m_按钮_导出 = nullptr;
    platform::EGrid* m_高级表格1 = nullptr;
    platform::StatusBar* m_状态条1 = nullptr;
    std::unique_ptr<platform::ExcelApp> m_Excel程序1;
    std::unique_ptr<platform::ExcelWorkbooks> m_Excel工作簿1;
    std::unique_ptr<platform::CommonDlg> m_通用对话框1;
    platform::Button* m_按钮_停止 = nullptr;
    platform::Label* m_标签2 = nullptr;
    platform::HyperLinker* m_超级链接框1 = nullptr;
    std::vector<QWidget*> m_tabOrder;

    // How long a state change may wait for the geometry that comes with it.
    static constexpr int kPlaceWaitMs = 200;
    bool m_checkPending = false;
    bool m_awaitingPlace = false;
    Placement m_lastPlacement;
    Placement m_awaitedFrom;
    QPoint m_normalPosition; // the frame's place in the normal state, where a restore puts it back
};

// Creates the window and its components, raises its load-time events and shows it with the focus
// in 编辑框1. The caller owns the window; the component accessors of Units.h reach it until it
// is destroyed.
std::unique_ptr<MainWindow> LoadStartWindow(const EventBindings& bindings);

// Whether the data the window is built from (its icon images) is part of the program.
bool WindowTemplateReadable();

} // namespace ui
