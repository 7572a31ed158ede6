// The port list control: its row operations and how it draws its rows.
#include "TextFitting.h"
#include "mListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A shown list of three columns, 90, 60 and 120 pixels wide.
class ListCtrlTest : public ::testing::Test {
protected:
    // Three columns are inserted at the given widths. The list is shown and waited for, since row
    // rectangles, header positions and grabs need a laid-out, exposed window.
    void SetUp() override
    {
        list.InsertColumn(0, QStringLiteral("First"), 90);
        list.InsertColumn(1, QStringLiteral("Second"), 60);
        list.InsertColumn(2, QStringLiteral("Third"), 120);
        list.resize(320, 200);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // Collects one text per column through CellText, so whole rows compare in one expectation.
    QStringList Row(int row) const
    {
        QStringList cells;
        for (int c = 0; c < list.ColumnCount(); ++c)
            cells << list.CellText(row, c);
        return cells;
    }

    // The list as drawn, in device pixels of its viewport.
    QImage Drawn()
    {
        // Pending layout and paint events run first. The grab is in device pixels, and RGB32 keeps
        // pixel reads and image equality in one format.
        QApplication::processEvents();
        return list.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    mListCtrl list{3};
};

TEST_F(ListCtrlTest, RowsKeepTheOrderTheyWereAddedIn)
{
    const QStringList names = {QStringLiteral("COM9"), QStringLiteral("COM1"), QStringLiteral("COM5")};
    for (int i = 0; i < names.size(); ++i) {
        // A new row comes with empty cells and is filled only afterwards.
        list.AppendRow();
        EXPECT_EQ(Row(i), QStringList({"", "", ""})) << "a new row has empty cells";
        list.SetCellText(i, 0, names[i]);
    }
    // A click on a header sorts nothing.
    QHeaderView* header = list.header();
    // Two clicks, so either sort direction would have shown. The names are out of order, so any
    // sort would have moved them.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(header->sectionPosition(0) + 5, 5));
    ASSERT_EQ(list.RowCount(), 3);
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(list.CellText(i, 0), names[i]);
}

// Column 3 lies past the last of three columns, row 1 past the only row, and -1 before the first.
// All three writes are dropped without adding rows, and reading outside the list gives a null
// QString.
TEST_F(ListCtrlTest, CellsOutsideTheListAreLeftAlone)
{
    list.AppendRow();
    list.SetCellText(0, 3, QStringLiteral("x"));
    list.SetCellText(1, 0, QStringLiteral("x"));
    list.SetCellText(-1, 0, QStringLiteral("x"));
    EXPECT_EQ(Row(0), QStringList({"", "", ""}));
    EXPECT_EQ(list.RowCount(), 1);
    EXPECT_EQ(list.CellText(5, 0), QString());
}

TEST_F(ListCtrlTest, DeletingRows)
{
    for (int i = 0; i < 4; ++i) {
        list.AppendRow();
        list.SetCellText(i, 1, QString::number(i));
    }
    // Removing the second row moves the later rows up one place.
    list.DeleteRow(1, true);
    ASSERT_EQ(list.RowCount(), 3);
    EXPECT_EQ(list.CellText(0, 1), "0");
    EXPECT_EQ(list.CellText(1, 1), "2");
    EXPECT_EQ(list.CellText(2, 1), "3");

    list.DeleteAllRows();
    EXPECT_EQ(list.RowCount(), 0);
    // Clearing all rows leaves the list enabled, and a row added afterwards starts empty.
    EXPECT_TRUE(list.isEnabled());
    list.AppendRow();
    ASSERT_EQ(list.RowCount(), 1);
    EXPECT_EQ(Row(0), QStringList({"", "", ""})) << "an old row's texts came back";
}

TEST_F(ListCtrlTest, FirstSelectedRow)
{
    for (int i = 0; i < 3; ++i)
        list.AppendRow();
    EXPECT_EQ(list.FirstSelectedRow(), -1);
    const QRect second = list.visualItemRect(list.topLevelItem(1));
    // Clicking the centre of the second row's rectangle selects it.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(list.FirstSelectedRow(), 1);
    // One row at most.
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::ControlModifier,
                      list.visualItemRect(list.topLevelItem(2)).center());
    EXPECT_EQ(list.FirstSelectedRow(), 2);
    // The Ctrl-click replaces the selection rather than adding to it, so at most one row is ever
    // selected.
    EXPECT_EQ(list.selectedItems().size(), 1);
    list.DeleteAllRows();
    EXPECT_EQ(list.FirstSelectedRow(), -1);
}

// Row height is checked at two point sizes. The row is recreated and events processed so it is
// laid out with the new font.
TEST_F(ListCtrlTest, RowsAreAsHighAsTheFontAndSixPixels)
{
    for (const int pointSize : {9, 20}) {
        QFont font = list.font();
        font.setPointSize(pointSize);
        list.setFont(font);
        list.DeleteAllRows();
        list.AppendRow();
        list.SetCellText(0, 0, QStringLiteral("COM1"));
        QApplication::processEvents();
        EXPECT_EQ(list.visualItemRect(list.topLevelItem(0)).height(), QFontMetrics(font).height() + 6)
            << "font of " << pointSize << " points";
    }
}

// Selected rows are filled with the highlight colour, others with the
// window colour, in every column.
TEST_F(ListCtrlTest, SelectedRowIsHighlightedInEveryColumn)
{
    // Distinct, exact colours let single pixels be matched to the base, highlight and
    // highlighted-text roles.
    QPalette palette = list.palette();
    palette.setColor(QPalette::Base, QColor(250, 250, 240));
    palette.setColor(QPalette::Highlight, QColor(20, 60, 200));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 0));
    list.setPalette(palette);
    list.AppendRow();
    list.AppendRow();
    for (int c = 0; c < 3; ++c) {
        list.SetCellText(0, c, QStringLiteral("MMMM"));
        list.SetCellText(1, c, QStringLiteral("MMMM"));
    }
    list.topLevelItem(1)->setSelected(true);
    const QImage image = Drawn();
    const QRect row0 = list.visualItemRect(list.topLevelItem(0));
    const QRect row1 = list.visualItemRect(list.topLevelItem(1));
    const qreal scale = image.devicePixelRatio();
    for (int c = 0; c < 3; ++c) {
        // The sample point sits 3 pixels in from each column's right edge, where "MMMM" does not
        // reach, so it shows the fill.
        const int x = list.header()->sectionViewportPosition(c) + list.columnWidth(c) - 3;
        // Logical points are multiplied by the device pixel ratio to address the grabbed image.
        EXPECT_EQ(image.pixelColor(QPoint(x, row0.center().y()) * scale), QColor(250, 250, 240)) << "column " << c;
        EXPECT_EQ(image.pixelColor(QPoint(x, row1.center().y()) * scale), QColor(20, 60, 200)) << "column " << c;
    }
    // The texts: black on the window colour, highlighted text on the highlight.
    bool black = false, yellow = false;
    // The first 40 pixels of both rows are scanned; one pixel of the exact colour in its row is
    // enough.
    for (int x = 2; x < 40; ++x)
        for (int y = row0.top(); y <= row1.bottom(); ++y) {
            const QColor pixel = image.pixelColor(QPoint(x, y) * scale);
            black = black || (y <= row0.bottom() && pixel == QColor(Qt::black));
            yellow = yellow || (y >= row1.top() && pixel == QColor(255, 255, 0));
        }
    EXPECT_TRUE(black);
    EXPECT_TRUE(yellow);
}

// A cell is drawn as its fitted text, 2 pixels in from the column's left
// edge, vertically centred: the same pixels as drawing that text by hand.
TEST_F(ListCtrlTest, CellTextIsFittedToItsColumn)
{
    // A 70-pixel column is too narrow for the long text, so it must be cut.
    list.setColumnWidth(0, 70);
    list.AppendRow();
    const QString longText = QStringLiteral("127.0.0.1 : 4000 and a good deal more");
    const QString shortText = QStringLiteral("ab");
    list.SetCellText(0, 0, longText);
    list.SetCellText(0, 1, shortText);
    const QImage image = Drawn();
    const QRect row = list.visualItemRect(list.topLevelItem(0));
    const QFontMetrics metrics(list.font());
    // Measures with the list's own font, so FitText yields the text the list should draw.
    const auto widthOf = [&metrics](const QString& t) { return metrics.horizontalAdvance(t); };

    struct Case {
        int column;
        QString text;
    };
    for (const Case& c : {Case{0, longText}, Case{1, shortText}}) {
        const int left = list.header()->sectionViewportPosition(c.column);
        const int width = list.columnWidth(c.column);
        const QString fitted = FitText(c.text, width, widthOf);
        if (c.column == 0) {
            EXPECT_TRUE(fitted.endsWith(QStringLiteral("...")));
            // The part before the dots fits in the width less 8, the rule FitText keeps.
            EXPECT_LE(widthOf(fitted.chopped(3)), width - 8);
        } else {
            EXPECT_EQ(fitted, shortText);
        }

        // The expected cell is built at the grab's pixel ratio, filled with the active base
        // colour, and has the fitted text drawn 2 pixels in from each side and vertically centred.
        QImage expected(QSize(width, row.height()) * image.devicePixelRatio(), QImage::Format_RGB32);
        expected.setDevicePixelRatio(image.devicePixelRatio());
        expected.fill(list.palette().color(QPalette::Active, QPalette::Base));
        {
            QPainter painter(&expected);
            painter.setFont(list.font());
            painter.setPen(Qt::black);
            painter.drawText(QRect(2, 0, width - 4, row.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             fitted);
        }
        const qreal scale = image.devicePixelRatio();
        // Cuts the cell out of the grab in device pixels and compares it pixel for pixel with the
        // hand-drawn image.
        const QImage drawn = image.copy(QRect(QPoint(left, row.top()) * scale, QSize(width, row.height()) * scale));
        EXPECT_EQ(drawn.convertToFormat(QImage::Format_RGB32), expected) << "column " << c.column;
    }
}

} // namespace
