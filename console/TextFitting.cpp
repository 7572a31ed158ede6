/*
 * Shortens a cell text one character at a time until it fits, then marks it with an ellipsis;
 * mListRowDelegate calls it for every cell it paints.
 */
#include "TextFitting.h"

QString FitText(QString text, int width, const std::function<int(const QString&)>& widthOf)
{
    const int available = width - 4;
    bool shortened = false;
    while (available > 4 && !text.isEmpty() && widthOf(text) > available - 4) {
        text.chop(1);
        shortened = true;
    }
    if (shortened) {
        if (!text.isEmpty())
            text.chop(1);
        text += QStringLiteral("...");
    }
    return text;
}
