#pragma once

#include <QStyledItemDelegate>

// Draws the cells of the port list: the cell filled with the highlight
// colour when its row is selected and with the window colour otherwise;
// the text in the highlighted-text colour or black, on one line, vertically
// centred, with 2 pixels on either side, shortened by FitText when the
// column is too narrow. Rows are as high as the font plus 6 pixels.
class mListRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
