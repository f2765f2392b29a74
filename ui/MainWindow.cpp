#include "MainWindow.h"

#include <atomic>

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QKeyEvent>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "Units.h"
#include "platform/Button.h"
#include "platform/CommonDlg.h"
#include "platform/EGrid.h"
#include "platform/EditBox.h"
#include "platform/ExcelApp.h"
#include "platform/HyperLinker.h"
#include "platform/Label.h"
#include "platform/StatusBar.h"
#include "platform/Unit.h"

namespace ui {

namespace {

const char* const kContactText = "korvelt@example.com";
const char* const kSampleSiteAddress = "www.example.com";
const char* const kStudioSite = "www.example.org";

std::atomic<MainWindow*> g_loadedWindow{nullptr};

QIcon ProgramIcon()
{
    QIcon icon;
    icon.addFile(QStringLiteral(":/DEFAULT_ICON/16.xpm"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/DEFAULT_ICON/32.xpm"), QSize(32, 32));
    return icon;
}

template <typename Component>
Component* Place(Component* component, const char* name, int left, int top, int width, int height)
{
    component->setObjectName(QString::fromUtf8(name));
    component->setGeometry(left, top, width, height);
    return component;
}

void Run(void (*routine)())
{
    if (routine)
        routine();
}

} // namespace

MainWindow::MainWindow(const EventBindings& bindings)
    : QWidget(nullptr)
    , m_bindings(bindings)
{
    setObjectName(QStringLiteral("启动窗口"));
    setWindowTitle(QStringLiteral("Vantorin by ") + QString::fromUtf8(kContactText));
    setWindowIcon(ProgramIcon());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    // The owner destroys the window once the workers that use its components are joined.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // The frame is not known before the window shows; the first check after that takes its margins
    // off the client area (keepOuterSize).
    resize(kOuterWidth, kOuterHeight);
    move(centredPosition());

    // Created bottom of the stack first, so that each covers those made before it.
    m_标签1 = Place(new platform::Label(QStringLiteral("网址"), this), "标签1", 16, 16, 32, 24);
    m_编辑框1 = Place(new platform::EditBox(this), "编辑框1", 48, 16, 216, 32);
    m_按钮_开始采集 = Place(new platform::Button(QStringLiteral("开始采集"), this), "按钮_开始采集", 280, 16, 104, 32);
    m_按钮_导出 = Place(new platform::Button(QStringLiteral("导出到excel"), this), "按钮_导出", 480, 16, 96, 32);
    m_高级表格1 = Place(new platform::EGrid(1, 7, this), "高级表格1", 8, 56, 824, 528);
    m_状态条1 = new platform::StatusBar({280, 450}, this); // docks itself at the bottom
    m_状态条1->setObjectName(QStringLiteral("状态条1"));
    m_Excel程序1 = std::make_unique<platform::ExcelApp>();
    m_Excel工作簿1 = std::make_unique<platform::ExcelWorkbooks>();
    m_通用对话框1 = std::make_unique<platform::CommonDlg>();
    m_按钮_停止 = Place(new platform::Button(QStringLiteral("停止"), this), "按钮_停止", 392, 16, 80, 32);
    m_标签2 = Place(new platform::Label(QStringLiteral("Korvelt工作室更多软件"), this), "标签2", 584, 16, 112, 32);
    m_超级链接框1 = Place(new platform::HyperLinker(platform::Gbk(kStudioSite), this), "超级链接框1", 696, 24, 112, 16);

    m_编辑框1->setText(QString::fromUtf8(kSampleSiteAddress));
    m_编辑框1->setCursorPosition(0);
    m_编辑框1->deselect();

    connect(m_按钮_开始采集, &QPushButton::clicked, this, [this] { Run(m_bindings.startClicked); });
    connect(m_按钮_停止, &QPushButton::clicked, this, [this] { Run(m_bindings.stopClicked); });
    connect(m_按钮_导出, &QPushButton::clicked, this, [this] { Run(m_bindings.exportClicked); });
    connect(m_编辑框1, &platform::EditBox::charTyped, this, [this](int code) {
        if (m_bindings.urlBoxCharTyped)
            m_bindings.urlBoxCharTyped(code);
    });

    m_tabOrder = {m_编辑框1, m_按钮_开始采集, m_按钮_导出, m_高级表格1, m_按钮_停止};
    for (std::size_t i = 1; i < m_tabOrder.size(); ++i)
        setTabOrder(m_tabOrder[i - 1], m_tabOrder[i]);
    m_编辑框1->setFocus(Qt::OtherFocusReason); // taken when the window is first activated

    // The window sees every key press of its components before they do.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow()
{
    MainWindow* self = this;
    g_loadedWindow.compare_exchange_strong(self, nullptr);
}

QPoint MainWindow::centredPosition() const
{
    // The whole primary screen, task bar included; the halves are truncated toward zero.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, kOuterWidth, kOuterHeight);
    return area.topLeft() + QPoint((area.width() - kOuterWidth) / 2, (area.height() - kOuterHeight) / 2);
}

bool MainWindow::keepOuterSize()
{
    // The frame is fixed: a normal window keeps its outer size whatever the frame's margins turn
    // out to be, and whatever the user drags. Only maximising changes the size.
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))
        return false;
    const QSize margins = frameGeometry().size() - size();
    const QSize client(kOuterWidth - margins.width(), kOuterHeight - margins.height());
    if (size() == client)
        return false;
    resize(client);
    // A drag on the left or top edge moves that edge, and some platforms place a resized window by
    // its client area or nudge one that starts left of the screen: the frame is put back where it
    // stood before the size changed.
    if (QWindow* handle = windowHandle())
        handle->setFramePosition(m_normalPosition);
    return true;
}

MainWindow::Placement MainWindow::placement() const
{
    return {platform::GetWindowState(*this), frameGeometry().topLeft(), frameGeometry().size()};
}

void MainWindow::raiseLoadTimeMoved()
{
    // Shown, the window's frame will stand at the centred position at the design's outer size.
    m_lastPlacement = {platform::GetWindowState(*this), centredPosition(), QSize(kOuterWidth, kOuterHeight)};
    m_normalPosition = m_lastPlacement.position;
    Run(m_bindings.moved);
}

bool MainWindow::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        scheduleGeometryCheck();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void MainWindow::scheduleGeometryCheck()
{
    // A window manager reports a maximise as a state change and a new geometry, in either order
    // and apart; the check runs once both have been seen, so the moved routine reads the new size.
    if (m_checkPending)
        return;
    m_checkPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_checkPending = false;
            checkGeometry();
        },
        Qt::QueuedConnection);
}

bool MainWindow::SamePlace(const Placement& a, const Placement& b)
{
    return a.position == b.position && a.size == b.size;
}

void MainWindow::checkGeometry(bool waitIsOver)
{
    if (!isVisible())
        return;
    if (m_awaitingPlace && !waitIsOver && SamePlace(placement(), m_awaitedFrom))
        return; // the place that comes with the new state has not arrived yet
    if (!m_awaitingPlace) {
        const Placement seen = placement();
        if (seen.state != m_lastPlacement.state) {
            // Maximising and restoring change the place too, and a window manager may report it
            // apart from the state: the routine waits for it a little, so that it runs once and
            // reads the new size.
            bool wait =
                SamePlace(seen, m_lastPlacement) && (seen.state == platform::WindowState::Maximised ||
                                                     (seen.state == platform::WindowState::Normal &&
                                                      m_lastPlacement.state == platform::WindowState::Maximised));
            // Restored, the window stands where it stood before, whatever the platform made of it.
            QWindow* handle = windowHandle();
            if (seen.state == platform::WindowState::Normal && seen.position != m_normalPosition && handle) {
                keepOuterSize();
                handle->setFramePosition(m_normalPosition);
                wait = true;
            }
            if (wait) {
                m_awaitingPlace = true;
                m_awaitedFrom = placement();
                QTimer::singleShot(kPlaceWaitMs, this, [this] {
                    if (m_awaitingPlace)
                        checkGeometry(true);
                });
                return;
            }
        }
    }
    m_awaitingPlace = false;

    // The corrected place and size arrive as events of their own, which check again: the drag
    // that was undone raises nothing.
    if (keepOuterSize())
        return;
    const Placement now = placement();
    const bool moved = now.state != m_lastPlacement.state || now.position != m_lastPlacement.position ||
                       (now.state == platform::WindowState::Maximised && now.size != m_lastPlacement.size);
    m_lastPlacement = now;
    if (now.state == platform::WindowState::Normal)
        m_normalPosition = now.position;
    if (moved)
        Run(m_bindings.moved);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return QWidget::eventFilter(watched, event);
    const auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != this)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QWidget* focus = QApplication::focusWidget();
    const bool inGrid = focus && (focus == m_高级表格1 || m_高级表格1->isAncestorOf(focus));

    switch (key->key()) {
    case Qt::Key_Escape:
        if (modifiers != Qt::NoModifier)
            return false;
        close(); // also while a grid cell is being edited
        return true;
    case Qt::Key_Tab:
        if (modifiers == Qt::NoModifier) {
            if (inGrid)
                return false; // the grid's own: from cell to cell
            focusNextPrevChild(true);
            return true;
        }
        if (modifiers == Qt::ShiftModifier) {
            focusNextPrevChild(false);
            return true;
        }
        return false;
    case Qt::Key_Backtab:
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
            return false;
        focusNextPrevChild(false); // out of the grid too, also from a cell's editor
        return true;
    default:
        return false;
    }
}

QWidget* MainWindow::tabNeighbour(bool next) const
{
    const QWidget* focus = QApplication::focusWidget();
    const int count = static_cast<int>(m_tabOrder.size());
    int current = -1;
    for (int i = 0; i < count && focus; ++i) {
        const QWidget* unit = m_tabOrder[static_cast<std::size_t>(i)];
        if (unit == focus || unit->isAncestorOf(focus))
            current = i;
    }
    const int step = next ? 1 : count - 1;
    int at = current >= 0 ? current : (next ? count - 1 : 0);
    for (int tried = 0; tried < count; ++tried) {
        at = (at + step) % count;
        QWidget* unit = m_tabOrder[static_cast<std::size_t>(at)];
        if (unit->isVisible() && unit->isEnabled())
            return unit;
    }
    return nullptr;
}

bool MainWindow::focusNextPrevChild(bool next)
{
    if (QWidget* unit = tabNeighbour(next))
        unit->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

std::unique_ptr<MainWindow> LoadStartWindow(const EventBindings& bindings)
{
    auto window = std::make_unique<MainWindow>(bindings);
    g_loadedWindow.store(window.get());
    // Of the load-time events created, moved and resized, only moved is handled.
    window->raiseLoadTimeMoved();
    window->show();
    window->activateWindow();
    return window;
}

bool WindowTemplateReadable()
{
    return QFile::exists(QStringLiteral(":/DEFAULT_ICON/16.xpm")) &&
           QFile::exists(QStringLiteral(":/DEFAULT_ICON/32.xpm"));
}

MainWindow& 启动窗口()
{
    MainWindow* window = g_loadedWindow.load();
    if (!window)
        qFatal("The start window is not loaded");
    return *window;
}

} // namespace ui
