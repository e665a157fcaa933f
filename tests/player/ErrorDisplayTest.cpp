/*
 * Checks how errors become messages: the text's closing full stop, the wrapper that runs a
 * handler, and the application's own catch around event delivery. Scripted dialogs record each
 * message as "kind: text", so the tests compare lists of strings.
 */
#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>
#include <stdexcept>

#include "TestSupport.h"
#include "media/Errors.h"
#include "player/ErrorDisplay.h"

using namespace zentara;

TEST(ErrorDisplay, AppendsAFullStopOnlyAfterCharactersSortingAfterIt)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Interface not supported", "Interface not supported."},
        {"Stream read error", "Stream read error."},
        {"Already ends.", "Already ends."},
        {"Bang!", "Bang!"},                 // '!' sorts before '.'
        {"(in brackets)", "(in brackets)"}, // so does ')'
        {"code 5", "code 5."},              // digits sort after '.'
        {"", ""},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(errorDisplayText(QString::fromUtf8(in)).toStdString(), out);
}

TEST(ErrorDisplay, AnErrorLeavingAHandlerIsShownOnceWithItsDetailsAndTheProgramGoesOn)
{
    test::ScriptedDialogs dialogs;
    // runHandler reports through its result whether the handler completed; false means that an
    // exception was caught and shown.
    EXPECT_FALSE(runHandler([] { throw Exception(QStringLiteral("Boom"), QStringLiteral("debug text")); }));
    EXPECT_FALSE(runHandler([] { throw std::runtime_error("plain"); }));
    bool ran = false;
    EXPECT_TRUE(runHandler([&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(dialogs.shown, QStringList({"error: Boom.", "error: plain."}));
    // The second argument of Exception travels separately from the message and gets no full stop.
    EXPECT_EQ(dialogs.errorDetails.value(0), QStringLiteral("debug text"));
}

namespace {
class ThrowingObject : public QObject {
public:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw EIntfCastError();
        return QObject::event(e);
    }
};
} // namespace

TEST(ErrorDisplay, AnErrorEscapingAnEventIsCaughtByTheApplication)
{
    test::ScriptedDialogs dialogs;
    ThrowingObject object;
    QEvent event(QEvent::User);
    // sendEvent delivers at once through the application's notify(), so the exception has been
    // handled and the message recorded when it returns.
    QCoreApplication::sendEvent(&object, &event);
    EXPECT_EQ(dialogs.shown, QStringList({"error: Interface not supported."}));
}
