#pragma once

// The cells of an EGrid, its fixed row and fixed column included, as the QTableView inside the
// grid shows them: the fixed row through the horizontal header, the fixed column through the
// vertical header, and cell (0, 0) in the corner. Every cell keeps the exact GBK bytes it was
// given and, beside them, the text it shows, converted the first time the cell is shown and kept,
// so that painting converts each cell once and the rows that are never shown (most rows of a
// large grid) cost neither the conversion nor the memory. UI thread only.

#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "Text.h"

namespace platform {

class GridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    GridModel(int rows, int columns, QObject* parent = nullptr);

    int gridRows() const { return static_cast<int>(m_rows.size()) - m_pendingCount; }
    int gridColumns() const { return m_columns; }
    bool contains(int row, int column) const;

    int fixedRows() const { return m_fixedRows; }
    // Row 0 is shown as the header only while it is a fixed row and exists.
    bool headerRowShown() const { return m_fixedRows > 0 && gridRows() > 0; }
    // The view's row (and vertical header section) that grid row `gridRow` stands for.
    int modelRow(int gridRow) const { return static_cast<int>(stored(gridRow)) - (headerRowShown() ? 1 : 0); }

    // The cell must be inside the grid.
    const Text& text(int row, int column) const { return m_rows[stored(row)][Index(column)].text; }
    const QString& shown(int row, int column) const { return Shown(m_rows[stored(row)][Index(column)]); }
    void setText(int row, int column, const Text& text);

    // `at` from 0 to gridRows(); the new row's cells are empty but for the title in column 0.
    void insertGridRow(int at, const Text& title);
    // `row` inside the grid. Removing a fixed row lowers the fixed-row count with it. The grid
    // loses the row at once; the view hears of a run of adjacent removals as one, before the
    // event loop runs again or before any other change, whichever comes first.
    void removeGridRow(int row);
    void clearCells();
    void setFixedRows(int count);
    // Tells the view of the removals it has not yet heard of.
    void flushRemovals();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

Q_SIGNALS:
    void cornerChanged();

private:
    struct Cell
    {
        Text text;
        mutable QString shown; // null until the cell is first shown
    };
    // The text a cell shows, converted the first time it is asked for and kept.
    static const QString& Shown(const Cell& cell);
    using Row = std::vector<Cell>;

    static std::size_t Index(int i) { return static_cast<std::size_t>(i); }
    // Where grid row `row` is kept: rows removed but not yet announced stay in m_rows, so that
    // the view reads the rows it was last told of, until flushRemovals() tells it of them.
    std::size_t stored(int row) const { return Index(row < m_pendingFirst ? row : row + m_pendingCount); }
    // The kept row that view row `modelRow` (or vertical section) shows.
    std::size_t viewed(int modelRow) const { return Index(modelRow + (headerRowShown() ? 1 : 0)); }
    // Runs `change`, resetting the model around it when it moves row 0 into or out of the header.
    template <typename Change> void resetAround(Change change);

    std::vector<Row> m_rows;
    int m_columns;
    int m_fixedRows = 1;
    // Removed rows not yet announced to the view: m_pendingCount kept rows from m_pendingFirst.
    int m_pendingFirst = 0;
    int m_pendingCount = 0;
    bool m_flushPosted = false;
};

} // namespace platform
