/*
 * Paints each list cell itself. It fills the background, fits the text with FitText using the
 * option's font metrics, and draws it with the item's horizontal alignment. sizeHint fixes the row
 * height.
 */
#include "mListRowDelegate.h"

#include "TextFitting.h"

#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

void mListRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QRect cell = option.rect;
    // save and restore bracket the font, pen and clip changes, so each cell starts from the
    // painter's earlier state.
    painter->save();
    painter->fillRect(cell, selected ? option.palette.brush(QPalette::Active, QPalette::Highlight)
                                     : option.palette.brush(QPalette::Active, QPalette::Base));

    const QFontMetrics& metrics = option.fontMetrics;
    const int width = cell.width();
    const QString text = FitText(index.data(Qt::DisplayRole).toString(), width,
                                 [&metrics](const QString& t) { return metrics.horizontalAdvance(t); });
    Qt::Alignment align = Qt::AlignLeft;
    const QVariant columnAlign = index.data(Qt::TextAlignmentRole);
    if (columnAlign.isValid())
        align = Qt::Alignment(columnAlign.toInt()) & Qt::AlignHorizontal_Mask;
    // A 2-pixel inset on each side, with the width clamped at 0. A 50-pixel cell draws in 46
    // pixels starting 2 in.
    const QRect textArea(cell.left() + 2, cell.top(), std::max(width - 4, 0), cell.height());

    painter->setFont(option.font);
    painter->setPen(selected ? option.palette.color(QPalette::Active, QPalette::HighlightedText) : QColor(Qt::black));
    painter->setClipRect(cell);
    painter->drawText(textArea, static_cast<int>(align | Qt::AlignVCenter | Qt::TextSingleLine), text);
    painter->restore();
}

QSize mListRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int textWidth = option.fontMetrics.horizontalAdvance(index.data(Qt::DisplayRole).toString());
    // For example, a font 13 pixels high gives rows 19 pixels high.
    return {textWidth + 8, option.fontMetrics.height() + 6};
}
