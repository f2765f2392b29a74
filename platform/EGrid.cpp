/*
 * Shows a table addressed by grid coordinates, in which row 0 and column 0 serve as the headers of
 * a Qt table view and the other cells come from a GridModel. Grid column c is header section c -
 * 1, while rows are translated by the model, because row 0 sits in the header only while
 * headerRowShown() says so. The sizes of row 0 and column 0 are therefore kept in the two headers,
 * not in sections. The member functions that read or change the grid must run on the UI thread;
 * the free functions at the end forward to them through RunOnUiThread.
 */
#include "EGrid.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionHeader>
#include <QStyledItemDelegate>

#include "GridModel.h"
#include "UiDispatcher.h"
#include "UiThreadCheck.h"

namespace platform {

// A header whose thickness is set, not measured: it is row 0's height or column 0's width. Measuring
// would also read the titles of hundreds of rows at every insert.
class GridHeader : public QHeaderView
{
public:
    // The extent is the header's own thickness, the section size is the default for the rows or
    // columns along it.
    GridHeader(Qt::Orientation orientation, int extent, int sectionSize, QWidget* parent)
        : QHeaderView(orientation, parent)
        , m_extent(extent)
    {
        setMinimumSectionSize(0); // a column may be made 0 wide
        setDefaultSectionSize(sectionSize);
        setSectionResizeMode(QHeaderView::Interactive);
        setStretchLastSection(false);
        setHighlightSections(false);
    }

    int extent() const { return m_extent; }
    void setExtent(int extent)
    {
        // An unchanged extent returns early, which spares the view a new layout.
        if (extent == m_extent)
            return;
        m_extent = extent;
        updateGeometry();
        Q_EMIT geometriesChanged(); // the view lays its headers out again
    }

    QSize sizeHint() const override
    {
        // Only the thickness comes from m_extent; the other dimension is the summed length of the
        // sections.
        return orientation() == Qt::Horizontal ? QSize(length(), m_extent) : QSize(m_extent, length());
    }

protected:
    // Past the last row or column the header shows the grid's background, as the cells' area does,
    // not a strip of the fixed-cell colour.
    void paintEvent(QPaintEvent* event) override
    {
        QHeaderView::paintEvent(event);
        // The end of the last section in viewport coordinates: sections totalling 320 pixels,
        // scrolled by 100, end at 220, so a 300 pixel wide viewport has 80 left to fill. Where the
        // sections reach past the viewport the size turns negative, the rectangle counts as empty
        // and nothing is filled.
        const int end = length() - offset();
        const QRect rest = orientation() == Qt::Horizontal
                               ? QRect(end, 0, viewport()->width() - end, viewport()->height())
                               : QRect(0, end, viewport()->width(), viewport()->height() - end);
        if (!rest.isEmpty()) {
            QPainter painter(viewport());
            painter.fillRect(rest, palette().color(QPalette::Base));
        }
    }

private:
    int m_extent;
};

namespace {

constexpr QRgb kGridLineColour = qRgb(192, 192, 192);

class GridStyle : public QProxyStyle
{
public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // The table view asks its style for the line colour and gets it as an int, so the cast
        // carries the colour's bits, not a meaningful number.
        if (hint == SH_Table_GridLineColor)
            return static_cast<int>(kGridLineColour);
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// One style for every grid, owned by the application: a widget does not own the style it is given,
// and the application outlives every grid.
QStyle* SharedGridStyle()
{
    // The QPointer turns null when the application deletes the style, so a later call makes a new
    // one instead of returning a dangling pointer.
    static QPointer<GridStyle> style;
    if (!style) {
        // QProxyStyle takes ownership of its base style. It therefore gets a fresh instance of the
        // same name; handing it QApplication::style() would take the application's own style away.
        style = new GridStyle(QStyleFactory::create(QApplication::style()->name()));
        style->setParent(qApp);
    }
    return style;
}

// A cell is its background and one line of plain text, cut with an ellipsis where it is wider
// than the cell; the focused cell is outlined in black. Drawn here rather than through the style's
// general item painting, which costs several times as much: the grid is repainted while thousands
// of rows come in one by one.
class GridDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // Disabled is tested first, so a disabled grid in the active window still gets the
        // disabled colours.
        const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (option.state & QStyle::State_Active) ? QPalette::Active
                                                                                   : QPalette::Inactive;
        const bool selected = option.state & QStyle::State_Selected;
        if (selected)
            painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
        const QString text = index.data(Qt::DisplayRole).toString();
        if (!text.isEmpty()) {
            // The margin is taken from both sides, and the ellipsis is worked out for the
            // remaining width: a cell 64 wide leaves 58 for text.
            const QRect area = option.rect.adjusted(kTextMargin, 0, -kTextMargin, 0);
            painter->setFont(option.font);
            painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              option.fontMetrics.elidedText(text, Qt::ElideRight, area.width()));
        }
        if (option.state & QStyle::State_HasFocus) {
            painter->save();
            painter->setPen(QColor(0, 0, 0));
            painter->setBrush(Qt::NoBrush);
            // A one pixel pen draws a rectangle one pixel wider and higher than its size, so a 64
            // by 20 cell is passed as 63 by 19 to keep the outline inside the cell.
            painter->drawRect(option.rect.adjusted(0, 0, -1, -1));
            painter->restore();
        }
    }

private:
    static constexpr int kTextMargin = 3;
};

QPalette GridPalette(QPalette palette)
{
    const QColor selection(10, 36, 106);
    const QColor selectedText(0, 0, 0);
    // Both groups get the same colours, so the selection looks the same when the window loses
    // activation. The disabled group stays as it was passed in.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Base, QColor(255, 255, 255));
        palette.setColor(group, QPalette::Text, QColor(0, 0, 0));
        palette.setColor(group, QPalette::Highlight, selection);
        // Text the colour of its background would vanish; the system's highlight text is used then.
        if (selectedText != selection)
            palette.setColor(group, QPalette::HighlightedText, selectedText);
    }
    return palette;
}

} // namespace

// The headers are named for what they show: m_rowHeader is the horizontal one holding row 0, so
// its extent is a height and its sections are column widths; m_columnHeader is the vertical one
// holding column 0, with the two swapped.
EGrid::EGrid(int rows, int columns, QWidget* parent)
    : QTableView(parent)
    , m_model(new GridModel(rows, columns, this))
    , m_rowHeader(new GridHeader(Qt::Horizontal, kDefaultRowHeight, kDefaultColumnWidth, this))
    , m_columnHeader(new GridHeader(Qt::Vertical, kDefaultColumnWidth, kDefaultRowHeight, this))
{
    VANTORIN_ASSERT_UI_THREAD();
    setHorizontalHeader(m_rowHeader);
    setVerticalHeader(m_columnHeader);
    setModel(m_model);
    // The view does not take ownership of a delegate, so the grid is made its parent.
    setItemDelegate(new GridDelegate(this));
    setStyle(SharedGridStyle());
    setPalette(GridPalette(palette()));
    setShowGrid(true);
    setGridStyle(Qt::SolidLine);
    setWordWrap(false);
    setTabKeyNavigation(true);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed);
    setFocusPolicy(Qt::StrongFocus);

    // Cell (0, 0) stands in the view's corner, which draws no text of its own.
    m_corner = findChild<QAbstractButton*>(QString(), Qt::FindDirectChildrenOnly);
    if (m_corner) {
        // The button cannot be given a text to draw, so its paint events are caught in eventFilter
        // and drawn by paintCorner.
        m_corner->installEventFilter(this);
        connect(m_model, &GridModel::cornerChanged, m_corner, qOverload<>(&QWidget::update));
    }
    // A reset of the model (only when row 0 moves into or out of the header) would drop the widths.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        // Widths are saved by section while the old sections still exist; the modelReset handler
        // below puts them back.
        m_savedWidths.clear();
        for (int section = 0; section < m_rowHeader->count(); ++section)
            m_savedWidths.push_back(m_rowHeader->sectionSize(section));
    });
    // Connected after setModel, so the headers' own handling of the reset has already run and the
    // restored widths are not overwritten. The two bounds cover a column count that differs after
    // the reset.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int section = 0; section < m_rowHeader->count() && section < static_cast<int>(m_savedWidths.size());
             ++section)
            m_rowHeader->resizeSection(section, m_savedWidths[static_cast<std::size_t>(section)]);
        syncHeaderRow();
    });
    // No reset has happened yet, so the first visibility is set here.
    syncHeaderRow();
}

EGrid::~EGrid() = default;

void EGrid::syncHeaderRow()
{
    m_rowHeader->setVisible(m_model->headerRowShown());
}

bool EGrid::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the event here; otherwise the button would paint itself over the text.
    if (watched == m_corner && event->type() == QEvent::Paint) {
        paintCorner();
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

void EGrid::paintCorner()
{
    QStyleOptionHeader option;
    option.initFrom(m_corner);
    option.state = QStyle::State_None;
    if (m_corner->isEnabled())
        option.state |= QStyle::State_Enabled;
    if (m_corner->isActiveWindow())
        option.state |= QStyle::State_Active;
    option.rect = m_corner->rect();
    option.orientation = Qt::Horizontal;
    option.position = QStyleOptionHeader::Beginning; // the first cell of the header row: with its edge line
    option.textAlignment = Qt::AlignCenter;
    // With row 0 outside the header, cell (0, 0) is not the corner's to show, and the text stays
    // empty.
    if (m_model->headerRowShown())
        option.text = m_model->shown(0, 0);
    QPainter painter(m_corner);
    m_corner->style()->drawControl(QStyle::CE_Header, &option, &painter, m_corner);
}

// Tab moves between cells and does not leave the grid: going forward, true is returned whether or
// not the current cell moved. Shift+Tab skips the view's cell navigation and leaves for the
// previous widget.
bool EGrid::focusNextPrevChild(bool next)
{
    if (!next)
        return QWidget::focusNextPrevChild(false); // the window's order decides
    // The next cell, if there is one; the view's own handling would pass the focus on at the end.
    if (tabKeyNavigation()) {
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        keyPressEvent(&tab);
    }
    return true;
}

void EGrid::resetGrid()
{
    VANTORIN_ASSERT_UI_THREAD();
    m_model->clearCells();
    // This comes before the sizes are set: if it moves row 0 into the header, the model is reset
    // and the old column widths are restored, which would undo the defaults.
    m_model->setFixedRows(1);
    m_rowHeader->setExtent(kDefaultRowHeight);
    m_columnHeader->setExtent(kDefaultColumnWidth);
    for (int section = 0; section < m_rowHeader->count(); ++section)
        m_rowHeader->resizeSection(section, kDefaultColumnWidth);
    for (int section = 0; section < m_columnHeader->count(); ++section) {
        if (m_columnHeader->sectionSize(section) != kDefaultRowHeight)
            m_columnHeader->resizeSection(section, kDefaultRowHeight);
    }
}

// Any existing row may be deleted, row 0 included; an index outside the grid changes nothing and
// gives false.
bool EGrid::deleteGridRow(int row)
{
    VANTORIN_ASSERT_UI_THREAD();
    if (row < 0 || row >= m_model->gridRows())
        return false;
    m_model->removeGridRow(row);
    return true;
}

bool EGrid::setGridColumnWidth(int column, int width)
{
    VANTORIN_ASSERT_UI_THREAD();
    // Zero is a valid width and hides the column's content; only negative widths are refused.
    if (column < 0 || column >= m_model->gridColumns() || width < 0)
        return false;
    // Column 0 has no section, its width is the vertical header's thickness. With four columns,
    // column 3 is section 2.
    if (column == 0)
        m_columnHeader->setExtent(width);
    else
        m_rowHeader->resizeSection(column - 1, width);
    return true;
}

int EGrid::gridColumnWidth(int column) const
{
    VANTORIN_ASSERT_UI_THREAD();
    // -1 stands for a missing column, since 0 is a width a column can really have.
    if (column < 0 || column >= m_model->gridColumns())
        return -1;
    return column == 0 ? m_columnHeader->extent() : m_rowHeader->sectionSize(column - 1);
}

int EGrid::gridRowHeight(int row) const
{
    VANTORIN_ASSERT_UI_THREAD();
    if (row < 0 || row >= m_model->gridRows())
        return -1;
    // Row 0 has a section of its own only while it is not in the header.
    if (row == 0 && m_model->headerRowShown())
        return m_rowHeader->extent();
    return m_columnHeader->sectionSize(m_model->modelRow(row));
}

bool EGrid::setCellText(int row, int column, const Text& value)
{
    VANTORIN_ASSERT_UI_THREAD();
    if (!m_model->contains(row, column))
        return false;
    m_model->setText(row, column, value);
    return true;
}

bool EGrid::insertGridRow(const Text& title, std::optional<int> position)
{
    VANTORIN_ASSERT_UI_THREAD();
    const int rows = m_model->gridRows();
    // Read before the insertion, because the new row takes the height of the present row 0.
    const int height = rows > 0 ? gridRowHeight(0) : kDefaultRowHeight;
    // A position counts only among the rows below the fixed ones. With 10 rows, 1 of them fixed, 1
    // to 9 insert at that place, while 0, 10 or no position append the row as row 10.
    const bool inside = position && *position >= m_model->fixedRows() && *position <= rows - 1;
    const int at = inside ? *position : rows;
    m_model->insertGridRow(at, title);
    // The resize is skipped when the height already fits, and for a new row 0 in the header, which
    // has no section to resize.
    if (gridRowHeight(at) != height && !(at == 0 && m_model->headerRowShown()))
        m_columnHeader->resizeSection(m_model->modelRow(at), height);
    return true;
}

CellValue EGrid::cellData(int row, int column) const
{
    VANTORIN_ASSERT_UI_THREAD();
    const Text* text = cellText(row, column);
    // A missing cell gives false rather than an empty text, so a caller can tell it from a cell
    // that is empty.
    return text ? CellValue(*text) : CellValue(false);
}

const Text* EGrid::cellText(int row, int column) const
{
    VANTORIN_ASSERT_UI_THREAD();
    // The pointer refers to the model's own text, so it should be used before the grid is changed
    // again. Null means that the cell does not exist.
    return m_model->contains(row, column) ? &m_model->text(row, column) : nullptr;
}

int EGrid::gridRowCount() const
{
    VANTORIN_ASSERT_UI_THREAD();
    return m_model->gridRows();
}

int EGrid::gridColumnCount() const
{
    VANTORIN_ASSERT_UI_THREAD();
    return m_model->gridColumns();
}

int EGrid::fixedRowCount() const
{
    VANTORIN_ASSERT_UI_THREAD();
    return m_model->fixedRows();
}

void ResetGrid(EGrid& grid)
{
    // The lambdas here and below capture their arguments by reference, so they depend on the call
    // having finished before RunOnUiThread returns.
    RunOnUiThread([&] { grid.resetGrid(); });
}

bool DeleteRow(EGrid& grid, int row)
{
    return RunOnUiThread([&] { return grid.deleteGridRow(row); });
}

bool SetColumnWidth(EGrid& grid, int column, int width)
{
    return RunOnUiThread([&] { return grid.setGridColumnWidth(column, width); });
}

bool SetCellData(EGrid& grid, int row, int column, const Text& value)
{
    return RunOnUiThread([&] { return grid.setCellText(row, column, value); });
}

bool InsertRow(EGrid& grid, const Text& title, std::optional<int> position)
{
    return RunOnUiThread([&] { return grid.insertGridRow(title, position); });
}

CellValue GetCellData(const EGrid& grid, int row, int column)
{
    // Returns a value, not the pointer cellText gives, so the caller's thread holds nothing that
    // points into the model.
    return RunOnUiThread([&] { return grid.cellData(row, column); });
}

int RowCount(const EGrid& grid)
{
    return RunOnUiThread([&] { return grid.gridRowCount(); });
}

int ColumnCount(const EGrid& grid)
{
    return RunOnUiThread([&] { return grid.gridColumnCount(); });
}

int ColumnWidth(const EGrid& grid, int column)
{
    // The -1 for a missing column, and for a missing row below, reaches the caller unchanged.
    return RunOnUiThread([&] { return grid.gridColumnWidth(column); });
}

int RowHeight(const EGrid& grid, int row)
{
    return RunOnUiThread([&] { return grid.gridRowHeight(row); });
}

} // namespace platform
