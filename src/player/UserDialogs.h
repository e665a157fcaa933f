#pragma once
#include <QString>

class QWidget;

namespace zentara {

// The program's modal boxes and its file dialog, behind one seam so that tests
// can answer them. The default implementation shows the real Qt boxes.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // The plain message: caption "Zentara", one OK button, no icon, centred.
    virtual void showMessage(const QString &text) = 0;
    // The confirmation question: caption "Confirm", question icon, "&Yes"
    // (default) and "&No". True only for Yes.
    virtual bool confirm(const QString &question) = 0;
    // The error display: caption "Zentara", error icon, one OK button, on the
    // monitor of the active window; details behind "Show Details...".
    virtual void showError(const QString &text, const QString &details) = 0;
    // The open-file dialog with no filter and no initial folder; an empty
    // string when cancelled.
    virtual QString getOpenFileName(QWidget *parent) = 0;

    // The dialogs in use. install(nullptr) goes back to the real boxes; the
    // caller keeps ownership of what it installs.
    static UserDialogs &current();
    static void install(UserDialogs *dialogs);
};

// Shorthands for the three forms of message.
void ShowMessage(const QString &text);
bool ConfirmQuestion(const QString &question);

} // namespace zentara
