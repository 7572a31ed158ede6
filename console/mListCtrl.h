#pragma once

#include <QString>
#include <QTreeWidget>

// The report-style port list of the main window: a fixed number of text
// columns, one row per port, rows kept in the order they were added (the
// headers do not sort). Rows are drawn by mListRowDelegate: highlight or
// window colour, black text, and texts that do not fit their column cut
// and ended with "...".
class mListCtrl : public QTreeWidget {
    Q_OBJECT

public:
    mListCtrl(int columnCount, QWidget* parent = nullptr);

    int ColumnCount() const { return columnCount; }
    int RowCount() const { return topLevelItemCount(); }

    // A left-aligned text column with that heading and width in pixels.
    void InsertColumn(int column, const QString& heading, int width);

    // A new last row of empty cells.
    void AppendRow();
    // Replaces the text of one cell; rows or columns that do not exist are
    // left alone.
    void SetCellText(int row, int column, const QString& text);
    QString CellText(int row, int column) const;
    // Removes one row; with `update` the list is repainted at once.
    void DeleteRow(int row, bool update);
    void DeleteAllRows();
    // Repaints the rows first..last.
    void RedrawRows(int first, int last);
    // The first selected row, or -1 when none is.
    int FirstSelectedRow() const;

signals:
    // The visible width of the rows changed (also when first shown).
    void viewportWidthChanged(int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    const int columnCount;
};
