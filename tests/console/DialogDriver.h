#pragma once

// Small helpers of the dialog tests: find a dialog's controls by their
// object names, type and click as a user would, and save what a dialog
// looks like.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "PrintableBytes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace DialogDriver {

// The child of `parent` with the object name; a test failure when there is none.
template <class T>
T* Child(const QWidget& parent, const char* name)
{
    T* child = parent.findChild<T*>(QString::fromLatin1(name));
    if (!child)
        ADD_FAILURE() << "no control named " << name;
    return child;
}

// Replaces the box's text by typing: select all, then the keys one by one.
inline void TypeInto(QLineEdit* edit, const QString& text)
{
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    if (text.isEmpty())
        QTest::keyClick(edit, Qt::Key_Delete);
    else
        QTest::keyClicks(edit, text);
}

inline void TypeInto(QComboBox* box, const QString& text)
{
    ASSERT_TRUE(box->isEditable()) << box->objectName().toStdString();
    TypeInto(box->lineEdit(), text);
}

// Picks the list item with exactly this text.
inline void Select(QComboBox* box, const QString& text)
{
    const int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    ASSERT_GE(index, 0) << box->objectName().toStdString() << " lists no " << text.toStdString();
    box->setCurrentIndex(index);
}

inline void Click(QAbstractButton* button)
{
    ASSERT_TRUE(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void Click(const QDialogButtonBox* box, QDialogButtonBox::StandardButton which)
{
    Click(box->button(which));
}

// Shows the widget and saves it as a PNG file in the screenshot folder.
inline void SaveScreenshot(QWidget& widget, const char* fileName)
{
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KIV_SCREENSHOT_DIR)));
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.adjustSize();
    QApplication::processEvents();
    const QString path = QStringLiteral(KIV_SCREENSHOT_DIR "/") + QString::fromLatin1(fileName);
    EXPECT_TRUE(widget.grab().save(path, "PNG")) << path.toStdString();
}

using ::Printable;

} // namespace DialogDriver
