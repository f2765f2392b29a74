/*
 * Loads the real start window and drives it as a user would, with keys, mouse presses and window
 * state changes, then checks layout, focus, tab order and closing. The window's five handlers are
 * plain functions that count their calls in g_calls, which the tests read to see what was raised
 * and what was not. SetUp clears those counts before it loads the window, because loading already
 * raises the first handler once. Keys go to whichever widget has the focus, so every press depends
 * on where the one before it left the focus.
 */
#include "ui/MainWindow.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include "UiTestSupport.h"
#include "platform/Button.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/HyperLinker.h"
#include "platform/Label.h"
#include "platform/StatusBar.h"
#include "platform/Text.h"
#include "platform/Unit.h"
#include "ui/Units.h"

namespace {

// What the handlers have recorded since the current test's SetUp.
struct Calls
{
    int moved = 0;
    // The part of `moved` that was raised while the window was not visible.
    int movedWhileHidden = 0;
    int start = 0;
    int stop = 0;
    int exported = 0;
    // The character codes in the order they were typed.
    std::vector<int> typed;
};
// Global because the handlers are free functions without access to the fixture.
Calls g_calls;

void Moved()
{
    ++g_calls.moved;
    // Asks for the window through its accessor: during loading the fixture's m_window is not
    // assigned yet.
    if (!ui::启动窗口().isVisible())
        ++g_calls.movedWhileHidden;
}
void Start()
{
    ++g_calls.start;
}
void Stop()
{
    ++g_calls.stop;
}
void Export()
{
    ++g_calls.exported;
}
void Typed(int code)
{
    g_calls.typed.push_back(code);
}

} // namespace

class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the load, or the call raised during loading would be lost.
        g_calls = {};
        m_window = ui::LoadStartWindow({&Moved, &Start, &Stop, &Export, &Typed});
        // Focus and key tests need the active window, not just a visible one.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        uitest::Settle();
    }

    void TearDown() override { m_window.reset(); }

    // Finds a component by its object name; nullptr when the window has none of that name.
    QWidget* unit(const char* name) const { return m_window->findChild<QWidget*>(QString::fromUtf8(name)); }

    // A key pressed where the focus is, as the keyboard gives it.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Looked up anew at each press, since the previous key may have moved the focus.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key, modifiers);
        uitest::Settle();
    }

    // The focus can sit on an unnamed inner widget, such as a cell's editor, so the search climbs
    // to the nearest parent that has a name.
    static QString FocusName()
    {
        const QWidget* focus = QApplication::focusWidget();
        while (focus && focus->objectName().isEmpty())
            focus = focus->parentWidget();
        return focus ? focus->objectName() : QStringLiteral("(none)");
    }

    // Closing only hides the window, so the same object can be shown again.
    void Reopen()
    {
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    std::unique_ptr<ui::MainWindow> m_window;
};

TEST_F(MainWindowTest, OpensCentredOnTheScreenAtItsOuterSizeWithCaptionAndIcon)
{
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect outer = m_window->frameGeometry();
    EXPECT_EQ(outer.size(), QSize(820, 636));
    // Centred on the whole screen, not on the area left by panels: on a screen of 1024 by 768 the
    // corner lies at (102, 66).
    EXPECT_EQ(outer.topLeft(), screen.topLeft() + QPoint((screen.width() - 820) / 2, (screen.height() - 636) / 2));
    EXPECT_EQ(platform::OuterWidth(*m_window), 820);
    EXPECT_EQ(platform::OuterHeight(*m_window), 636);
    // The frame's margins come off the client area, not on top of the outer size.
    EXPECT_EQ(m_window->size(), QSize(820, 636) - (outer.size() - m_window->size()));

    const QString caption = m_window->windowTitle();
    EXPECT_TRUE(caption.startsWith(QStringLiteral("Vantorin by ")));
    // The prefix alone is 12 characters long, so some name has to follow it.
    EXPECT_GT(caption.size(), 12);
    const QList<QSize> iconSizes = m_window->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    // The fixture's unique_ptr owns the window; a window that deleted itself on closing would be
    // deleted twice.
    EXPECT_FALSE(m_window->testAttribute(Qt::WA_DeleteOnClose));
}

TEST_F(MainWindowTest, HoldsTheComponentsOfTheDesignInTheirPlaces)
{
    // Positions are relative to the window's client area. The grid reaches to 8 + 824 = 832 and so
    // runs past the right edge of a window 820 wide. The status bar is checked separately, since
    // its place depends on the client size.
    const struct
    {
        const char* name;
        const char* className;
        QRect geometry;
        const char* text; // nullptr: checked below
        bool tabStop;
    } design[] = {
        {"超级链接框1", "platform::HyperLinker", {696, 24, 112, 16}, nullptr, false},
        {"标签2", "platform::Label", {584, 16, 112, 32}, "Korvelt工作室更多软件", false},
        {"按钮_停止", "platform::Button", {392, 16, 80, 32}, "停止", true},
        {"高级表格1", "platform::EGrid", {8, 56, 824, 528}, nullptr, true},
        {"按钮_导出", "platform::Button", {480, 16, 96, 32}, "导出到excel", true},
        {"按钮_开始采集", "platform::Button", {280, 16, 104, 32}, "开始采集", true},
        {"编辑框1", "platform::EditBox", {48, 16, 216, 32}, nullptr, true},
        {"标签1", "platform::Label", {16, 16, 32, 24}, "网址", false},
    };
    for (const auto& c : design) {
        // Names the component in the message of a failing check inside the loop.
        SCOPED_TRACE(c.name);
        QWidget* component = unit(c.name);
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->parentWidget(), m_window.get());
        // The meta-object gives the real class, so a component replaced by a plain Qt widget would
        // be noticed.
        EXPECT_STREQ(component->metaObject()->className(), c.className);
        EXPECT_EQ(component->geometry(), c.geometry);
        EXPECT_TRUE(component->isVisible());
        EXPECT_TRUE(component->isEnabled());
        // A focus policy is a set of flags; only the Tab flag matters here, whatever else the
        // component accepts.
        EXPECT_EQ(bool(component->focusPolicy() & Qt::TabFocus), c.tabStop);
        if (c.text) {
            EXPECT_EQ(component->property("text").toString(), QString::fromUtf8(c.text));
        }
    }
    // The sample address and the link's target are bare hosts; the link shows its target.
    for (const char* name : {"编辑框1", "超级链接框1"}) {
        // Read as a property, which works for both classes without a cast.
        const QString host = unit(name)->property("text").toString();
        EXPECT_FALSE(host.isEmpty()) << name;
        EXPECT_FALSE(host.contains(QLatin1Char('/')) || host.contains(QLatin1Char(':')) ||
                     host.contains(QLatin1Char(' ')))
            << name;
    }
    EXPECT_EQ(ui::超级链接框1().text(), platform::ToQString(ui::超级链接框1().target()));

    QWidget* bar = unit("状态条1");
    ASSERT_NE(bar, nullptr);
    // Docked to the bottom 20 pixels of the client area, across its full width.
    EXPECT_EQ(bar->geometry(), QRect(0, m_window->height() - 20, m_window->width(), 20));
    EXPECT_EQ(platform::PanelText(ui::状态条1(), 0), "");
    EXPECT_EQ(platform::PanelText(ui::状态条1(), 1), "");

    const platform::EGrid& grid = ui::高级表格1();
    EXPECT_EQ(platform::RowCount(grid), 1);
    EXPECT_EQ(platform::ColumnCount(grid), 7);
    for (int column = 0; column < 7; ++column) {
        EXPECT_EQ(platform::ColumnWidth(grid, column), 60);
        // The header row exists from the start, but its cells hold empty texts until something
        // writes them.
        EXPECT_EQ(platform::GetCellData(grid, 0, column), platform::CellValue(platform::Text()));
    }

    // Made bottom first: the link lies on top of everything, the first label below everything.
    QStringList stack;
    // Qt keeps child widgets in stacking order with the lowest first, so joining the names gives
    // the order from bottom to top. Unnamed children are left out.
    for (const QObject* child : m_window->children()) {
        if (child->isWidgetType() && !child->objectName().isEmpty())
            stack << child->objectName();
    }
    EXPECT_EQ(stack.join(QLatin1Char(' ')),
              QStringLiteral("标签1 编辑框1 按钮_开始采集 按钮_导出 高级表格1 状态条1 按钮_停止 标签2 超级链接框1"));
    // The dialog and the two spreadsheet objects never show: the window is the only one up.
    for (const QWidget* top : QApplication::topLevelWidgets())
        EXPECT_TRUE(top == m_window.get() || !top->isVisible()) << top->metaObject()->className();
}

TEST_F(MainWindowTest, FirstShowPutsTheFocusInTheEditBoxBeforeTheSampleAddress)
{
    EXPECT_EQ(FocusName(), QStringLiteral("编辑框1"));
    EXPECT_EQ(ui::编辑框1().cursorPosition(), 0);
    // A line edit commonly selects its text when it gains the focus by keyboard; here the first
    // character typed goes in front of the address and replaces nothing.
    EXPECT_FALSE(ui::编辑框1().hasSelectedText());
}

TEST_F(MainWindowTest, RaisesMovedOnceWhileLoadingAndAgainAfterEveryChangeOfPlaceOrState)
{
    // SetUp has shown the window by now, so showing it added no second call.
    EXPECT_EQ(g_calls.moved, 1);
    EXPECT_EQ(g_calls.movedWhileHidden, 1);

    const QPoint moved = m_window->pos() + QPoint(30, 40);
    m_window->move(moved);
    // Each wait is for an exact count: one change of place or state has to raise the handler once,
    // taking it from 1 to 5 over the four changes below.
    ASSERT_TRUE(uitest::PumpUntil([] { return g_calls.moved == 2; }));
    m_window->showMaximized();
    ASSERT_TRUE(uitest::PumpUntil([] { return g_calls.moved == 3; }));
    EXPECT_EQ(platform::GetWindowState(*m_window), platform::WindowState::Maximised);
    m_window->showMinimized();
    ASSERT_TRUE(uitest::PumpUntil([] { return g_calls.moved == 4; }));
    EXPECT_EQ(platform::GetWindowState(*m_window), platform::WindowState::Minimised);
    m_window->showNormal();
    ASSERT_TRUE(uitest::PumpUntil([] { return g_calls.moved == 5; }));
    EXPECT_EQ(platform::GetWindowState(*m_window), platform::WindowState::Normal);
    EXPECT_EQ(m_window->frameGeometry(), QRect(moved, QSize(820, 636))); // where it stood before
    // Gives a late extra call the chance to arrive before the count is read for the last time.
    uitest::Settle();
    EXPECT_EQ(g_calls.moved, 5);
    // A minimised window still counts as visible in Qt, so only the call made while loading was a
    // hidden one.
    EXPECT_EQ(g_calls.movedWhileHidden, 1);
}

TEST_F(MainWindowTest, ItsFrameIsFixedButMaximisingStillWorks)
{
    const QRect designed = m_window->frameGeometry();
    m_window->resize(1000, 700); // as a drag on the frame's right or bottom edge would
    uitest::Settle();
    EXPECT_EQ(m_window->frameGeometry(), designed);
    // Undoing the change of size must not raise the handler either.
    EXPECT_EQ(g_calls.moved, 1);
    // A drag on the left or top edge moves that edge: the window keeps its place as well as its size.
    const QRect client = m_window->geometry();
    // Moves the left edge out by 60 and the top edge by 40 while right and bottom stay, which
    // changes position and size together.
    m_window->setGeometry(client.adjusted(-60, -40, 0, 0));
    uitest::Settle();
    EXPECT_EQ(m_window->frameGeometry(), designed);
    EXPECT_EQ(g_calls.moved, 1);

    m_window->showMaximized();
    ASSERT_TRUE(uitest::PumpUntil([&] { return m_window->isMaximized(); }));
    uitest::Settle();
    // Maximising is exempt from the fixed size and fills the screen's available area.
    EXPECT_EQ(m_window->frameGeometry().size(), QGuiApplication::primaryScreen()->availableGeometry().size());
    // The status bar stays docked at the bottom, full width; panel 1 still ends at 730.
    const QRect bar = ui::状态条1().geometry();
    EXPECT_EQ(bar, QRect(0, m_window->height() - 20, m_window->width(), 20));
    // QRect::right() is the last pixel inside the rectangle, hence the 1 added to get the edge at
    // 730.
    EXPECT_EQ(ui::状态条1().panelRect(1).right() + 1, 730);
    m_window->showNormal();
    ASSERT_TRUE(uitest::PumpUntil([&] { return !m_window->isMaximized(); }));
    uitest::Settle();
    // Going back to normal has to dock the bar again at the smaller client size.
    EXPECT_EQ(ui::状态条1().geometry(), QRect(0, m_window->height() - 20, m_window->width(), 20));
}

TEST_F(MainWindowTest, TabFollowsTheTabOrderAndWithinTheGridIsTheGridsOwn)
{
    // A single walk that starts in the edit box, where the first show puts the focus; each step
    // goes on from where the last one ended, so their order matters.
    const struct
    {
        Qt::KeyboardModifiers modifiers;
        const char* then;
    } steps[] = {
        {Qt::NoModifier, "按钮_开始采集"},    {Qt::NoModifier, "按钮_导出"},
        {Qt::NoModifier, "高级表格1"},        {Qt::NoModifier, "高级表格1"}, // the grid's own Tab
        {Qt::ShiftModifier, "按钮_导出"},                                    // Shift+Tab leaves the grid
        {Qt::ShiftModifier, "按钮_开始采集"}, {Qt::ShiftModifier, "编辑框1"},
        {Qt::ShiftModifier, "按钮_停止"}, // wraps to the last
        {Qt::NoModifier, "编辑框1"},      // and back to the first
    };
    for (const auto& step : steps) {
        const QString from = FocusName();
        // Shift+Tab is sent as Tab with the Shift modifier, not as the separate Backtab key.
        Press(Qt::Key_Tab, step.modifiers);
        EXPECT_EQ(FocusName(), QString::fromUtf8(step.then)) << "from " << from.toStdString();
    }
    // Reaching the box by Tab selected nothing and kept the caret.
    EXPECT_FALSE(ui::编辑框1().hasSelectedText());
    EXPECT_EQ(ui::编辑框1().cursorPosition(), 0);

    // With data rows, Tab walks the cells and never leaves the grid.
    for (int row = 1; row <= 2; ++row)
        platform::InsertRow(ui::高级表格1(), platform::ToText(row), row);
    ui::高级表格1().setFocus(Qt::TabFocusReason);
    const QModelIndex first = ui::高级表格1().currentIndex();
    // Twenty presses are more than the 14 cells of two data rows, so the walk also passes the end
    // of a row and of the data.
    for (int i = 0; i < 20; ++i)
        Press(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), QStringLiteral("高级表格1"));
    // Shows that the presses moved the current cell and were not simply swallowed.
    EXPECT_NE(ui::高级表格1().currentIndex(), first);
}

TEST_F(MainWindowTest, TabSkipsTheStartButtonWhileItIsDisabled)
{
    // The start button normally comes between the edit box and the export button, so both
    // directions have to pass over it.
    platform::SetUnitDisabled(ui::按钮_开始采集(), true);
    Press(Qt::Key_Tab);
    EXPECT_EQ(FocusName(), QStringLiteral("按钮_导出"));
    Press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(FocusName(), QStringLiteral("编辑框1"));
}

TEST_F(MainWindowTest, EnterStartsNothingAndIsTheCharacter13InTheEditBox)
{
    for (const char* name : {"按钮_开始采集", "按钮_停止", "按钮_导出", "高级表格1"}) {
        unit(name)->setFocus();
        Press(Qt::Key_Return);
        // The keypad's Enter is a key of its own in Qt and is tested beside Return.
        Press(Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(FocusName(), QString::fromUtf8(name));
    }
    // The counts never go down, so a sum of 0 means that none of the three handlers ran.
    EXPECT_EQ(g_calls.start + g_calls.stop + g_calls.exported, 0);
    EXPECT_TRUE(g_calls.typed.empty());

    ui::编辑框1().setFocus();
    Press(Qt::Key_Return);
    // Exactly one code: the key's release adds nothing, and neither did the presses on the other
    // components.
    EXPECT_EQ(g_calls.typed, std::vector<int>{13});
    EXPECT_EQ(FocusName(), QStringLiteral("编辑框1"));

    // The space bar clicks the button that has the focus.
    ui::按钮_开始采集().setFocus();
    Press(Qt::Key_Space);
    // Shows that the button does react to keys, so the zero counts above come from Enter itself.
    EXPECT_EQ(g_calls.start, 1);
}

TEST_F(MainWindowTest, F1DoesNothing)
{
    for (const char* name : {"编辑框1", "按钮_开始采集", "高级表格1"}) {
        unit(name)->setFocus();
        Press(Qt::Key_F1);
        // Neither the focus nor the window may change, so no help window can have taken over.
        EXPECT_EQ(FocusName(), QString::fromUtf8(name));
        EXPECT_TRUE(m_window->isVisible());
    }
    EXPECT_EQ(g_calls.start + g_calls.stop + g_calls.exported, 0);
}

TEST_F(MainWindowTest, EscClosesTheWindowFromEveryComponentButShiftEscDoesNot)
{
    for (const char* name : {"编辑框1", "按钮_开始采集", "按钮_导出", "高级表格1", "按钮_停止"}) {
        SCOPED_TRACE(name);
        // The pass before ended with the window closed; the first pass finds it still open, where
        // this changes nothing.
        Reopen();
        unit(name)->setFocus();
        // The combinations with a modifier are tried first, because the plain Esc below hides the
        // window.
        Press(Qt::Key_Escape, Qt::ShiftModifier);
        EXPECT_TRUE(m_window->isVisible());
        Press(Qt::Key_Escape, Qt::ControlModifier);
        EXPECT_TRUE(m_window->isVisible());
        Press(Qt::Key_Escape);
        EXPECT_FALSE(m_window->isVisible());
    }
    // Esc on a button closes the window without also clicking that button.
    EXPECT_EQ(g_calls.start + g_calls.stop + g_calls.exported, 0);
}

TEST_F(MainWindowTest, ShiftTabAndEscActAlsoWhileAGridCellIsBeingEdited)
{
    platform::EGrid& grid = ui::高级表格1();
    platform::InsertRow(grid, "1", 1);
    // Opens the editor of a cell and returns it, or nullptr if the focus did not land in a line
    // edit. Keys then reach the editor first and not the grid, which is the case under test.
    const auto editCell = [&] {
        grid.setFocus();
        grid.setCurrentIndex(grid.model()->index(0, 1));
        grid.edit(grid.currentIndex());
        uitest::Settle();
        return qobject_cast<QLineEdit*>(QApplication::focusWidget());
    };
    ASSERT_NE(editCell(), nullptr);
    Press(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(FocusName(), QStringLiteral("按钮_导出"));

    // Shift+Tab has left the grid, so the editor is opened again for the second key.
    ASSERT_NE(editCell(), nullptr);
    Press(Qt::Key_Escape);
    EXPECT_FALSE(m_window->isVisible());
}

TEST_F(MainWindowTest, ClosingTheWindowEndsTheEventLoopAndLeavesTheWindowToItsOwner)
{
    // A QPointer turns null when its widget is destroyed, which tells a closed window from a
    // deleted one.
    const QPointer<QWidget> window(m_window.get());
    // Fires only once exec() below is handling events, so the close happens inside the running
    // loop.
    QTimer::singleShot(0, [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(1); }); // a loop that did not end
    // Closing the last visible window ends the loop with 0; the fallback timer would end it with
    // 1.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(window.isNull());
}

TEST_F(MainWindowTest, TheLinkOpensOnThePressAndTakesNoFocus)
{
    uitest::UrlCatcher browser;
    // Sends http addresses to the catcher instead of the desktop's browser, so that the test opens
    // no page.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
    ui::按钮_导出().setFocus();
    platform::HyperLinker& link = ui::超级链接框1();
    QTest::mousePress(&link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
    // Taken back before the first ASSERT, which may leave the test early: the handler must not
    // outlive `browser`.
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    ASSERT_EQ(browser.urls.size(), 1u);
    // The link shows a bare host, and the scheme is put in front only when it is opened.
    EXPECT_EQ(browser.urls[0], QUrl(QStringLiteral("http://") + link.text()));
    EXPECT_EQ(link.textColour(), platform::HyperLinker::kVisitedColour);
    QTest::mouseRelease(&link, Qt::LeftButton, Qt::NoModifier, QPoint(10, 8));
    // The release must not open the address a second time.
    EXPECT_EQ(browser.urls.size(), 1u);
    EXPECT_EQ(FocusName(), QStringLiteral("按钮_导出"));
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
}
