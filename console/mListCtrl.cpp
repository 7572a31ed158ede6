/*
 * Turns QTreeWidget into a flat single-selection list with a fixed column count, each row a
 * top-level item painted by mListRowDelegate. Most cell and column calls check their indexes
 * against topLevelItemCount and columnCount, so out-of-range calls do nothing or return empty
 * text. resizeEvent passes the viewport's new width on through viewportWidthChanged.
 */
#include "mListCtrl.h"

#include "mListRowDelegate.h"

#include <QHeaderView>
#include <QStringList>

#include <algorithm>

mListCtrl::mListCtrl(int columnCount, QWidget* parent) : QTreeWidget(parent), columnCount(columnCount)
{
    setColumnCount(columnCount);
    // The delegate is parented to the list and is deleted with it.
    setItemDelegate(new mListRowDelegate(this));
    // No expand arrows or child indentation, so rows look like a flat list.
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setFrameShape(QFrame::Box);
    header()->setSectionsClickable(false);
    header()->setSortIndicatorShown(false);
    header()->setSectionsMovable(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void mListCtrl::InsertColumn(int column, const QString& heading, int width)
{
    // An out-of-range column is ignored without any message.
    if (column < 0 || column >= columnCount)
        return;
    QTreeWidgetItem* head = headerItem();
    head->setText(column, heading);
    head->setTextAlignment(column, Qt::AlignLeft | Qt::AlignVCenter);
    setColumnWidth(column, width);
}

void mListCtrl::AppendRow()
{
    auto* item = new QTreeWidgetItem(QStringList(), QTreeWidgetItem::Type);
    for (int c = 0; c < columnCount; ++c) {
        item->setText(c, QString());
        item->setTextAlignment(c, Qt::AlignLeft | Qt::AlignVCenter);
    }
    // ItemIsEditable is not set, so cells never open an editor.
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren);
    addTopLevelItem(item);
}

void mListCtrl::SetCellText(int row, int column, const QString& text)
{
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || column < 0 || column >= columnCount)
        return;
    item->setText(column, text);
}

QString mListCtrl::CellText(int row, int column) const
{
    const QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || column < 0 || column >= columnCount)
        return {};
    return item->text(column);
}

void mListCtrl::DeleteRow(int row, bool update)
{
    // takeTopLevelItem gives null for a row that does not exist, and deleting null does nothing.
    delete takeTopLevelItem(row);
    if (update)
        viewport()->repaint();
}

void mListCtrl::DeleteAllRows()
{
    setEnabled(false);
    clear();
    viewport()->repaint();
    setEnabled(true);
}

void mListCtrl::RedrawRows(int first, int last)
{
    QRect area;
    // The range is clamped to existing rows. For example, first -3 and last 100 with 5 rows
    // repaint rows 0..4.
    for (int row = std::max(first, 0); row <= last && row < RowCount(); ++row)
        area |= visualItemRect(topLevelItem(row));
    if (!area.isEmpty())
        viewport()->update(area.adjusted(0, 0, viewport()->width(), 0));
}

int mListCtrl::FirstSelectedRow() const
{
    // The scan returns the lowest selected index.
    for (int row = 0; row < RowCount(); ++row)
        if (topLevelItem(row)->isSelected())
            return row;
    return -1;
}

void mListCtrl::resizeEvent(QResizeEvent* event)
{
    // The base class runs first, so the viewport already has its new width when the signal carries
    // it.
    QTreeWidget::resizeEvent(event);
    emit viewportWidthChanged(viewport()->width());
}
