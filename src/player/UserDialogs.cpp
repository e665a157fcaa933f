/*
 * Shows the program's modal boxes through one replaceable object. The free functions ask current()
 * at the moment of the call, so an installed replacement takes effect from the next message on.
 * The default object builds each message box on the stack, centres it and runs exec(), which holds
 * the caller in a nested event loop until the box closes.
 */
#include "UserDialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

namespace zentara {

namespace {

const QString kTitle = QStringLiteral("Zentara");

// Puts a box in the middle of a screen's full bounds.
void centreOn(QMessageBox &box, const QScreen *screen)
{
    if (!screen)
        return;
    // The box has no final size before it is shown, so it is laid out here first; otherwise the
    // width and height halved below would be those of an unfitted window.
    box.adjustSize();
    const QRect area = screen->geometry();
    box.move(area.center() - QPoint(box.width() / 2, box.height() / 2));
}

class QtDialogs final : public UserDialogs {
public:
    void showMessage(const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok);
        box.setWindowModality(Qt::ApplicationModal);
        centreOn(box, QGuiApplication::primaryScreen());
        box.exec();
    }

    bool confirm(const QString &question) override
    {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), question);
        QPushButton *yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
        box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setWindowModality(Qt::ApplicationModal);
        centreOn(box, QGuiApplication::primaryScreen());
        box.exec();
        // Comparing with the button itself makes every other way out, such as No or a closed
        // window, count as a refusal.
        return box.clickedButton() == yes;
    }

    void showError(const QString &text, const QString &details) override
    {
        // On the monitor of the window that was active; the other windows of
        // the program are disabled while it is open.
        const QWidget *active = QApplication::activeWindow();
        QMessageBox box(QMessageBox::Critical, kTitle, text, QMessageBox::Ok);
        if (!details.isEmpty())
            box.setDetailedText(details);
        box.setWindowModality(Qt::ApplicationModal);
        centreOn(box, active ? active->screen() : QGuiApplication::primaryScreen());
        box.exec();
    }

    QString getOpenFileName(QWidget *parent) override
    {
        return QFileDialog::getOpenFileName(parent);
    }
};

QtDialogs &qtDialogs()
{
    static QtDialogs dialogs;
    return dialogs;
}

UserDialogs *g_current = nullptr; // UI thread

} // namespace

UserDialogs &UserDialogs::current()
{
    return g_current ? *g_current : qtDialogs();
}

void UserDialogs::install(UserDialogs *dialogs)
{
    // The default object is stored as null, so installing what current() returned earlier restores
    // the default just as nullptr does. Any other object must outlive its installation, since only
    // its address is kept.
    g_current = dialogs == &qtDialogs() ? nullptr : dialogs;
}

void ShowMessage(const QString &text)
{
    UserDialogs::current().showMessage(text);
}

bool ConfirmQuestion(const QString &question)
{
    return UserDialogs::current().confirm(question);
}

} // namespace zentara
