#pragma once

#include "ui_mKIVHostDialog.h"

#include <QDialog>
#include <QString>

// "Select Host To Monitor": the host and administration port of the service
// to watch, and whether they become the console's defaults. The dialog tests
// neither box: an empty host or port 0 is passed on as it is.
class mKIVHostDialog : public QDialog {
    Q_OBJECT

public:
    mKIVHostDialog(const QString& host, int port, QWidget* parent = nullptr);

    // After OK: the host box's text, the port box read as a leading decimal
    // integer (no digits give 0) and the "Set As Default" box. Otherwise the
    // values given to the constructor, and false.
    QString serviceHost() const { return host; }
    int servicePort() const { return port; }
    bool setAsDefault() const { return asDefault; }

    void accept() override;

private:
    Ui::mKIVHostDialog ui;
    QString host;
    int port = 0;
    bool asDefault = false;
};
