#pragma once

#include <QString>

#include <functional>

// Fits a cell text into a column of the port list. With a = width - 4: while
// a > 4 and the text is wider than a - 4 pixels, its last character goes;
// a text that was shortened loses one more character (when any is left) and
// ends in "...". A column of 8 pixels or less keeps its text whole.
//
// `widthOf` gives the pixel width of a text in the list's font.
QString FitText(QString text, int width, const std::function<int(const QString&)>& widthOf);
