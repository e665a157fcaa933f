/*
 * Lets a test answer the program's boxes without a person: while a ScriptedDialogs exists it is
 * the installed UserDialogs, and its destructor puts the previous one back. Messages, questions
 * and errors are recorded in shown before whileOpen runs, so the callback can already look at the
 * box it is called for.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>

namespace zentara::test {

QString samplePath(const QString &name)
{
    return QDir(qEnvironmentVariable("ZENTARA_SAMPLES")).filePath(name);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

ScriptedDialogs::ScriptedDialogs() : m_previous(&UserDialogs::current())
{
    UserDialogs::install(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    UserDialogs::install(m_previous);
}

void ScriptedDialogs::showMessage(const QString &text)
{
    shown << QStringLiteral("message: ") + text;
    if (whileOpen)
        whileOpen(shown.last());
}

bool ScriptedDialogs::confirm(const QString &question)
{
    shown << QStringLiteral("confirm: ") + question;
    if (whileOpen)
        whileOpen(shown.last());
    // An unscripted question is answered yes, so a test that wants No must queue false.
    if (answers.empty())
        return true;
    const bool a = answers.front();
    answers.pop_front();
    return a;
}

void ScriptedDialogs::showError(const QString &text, const QString &details)
{
    shown << QStringLiteral("error: ") + text;
    errorDetails << details;
    if (whileOpen)
        whileOpen(shown.last());
}

QString ScriptedDialogs::getOpenFileName(QWidget *)
{
    if (files.empty())
        return {};
    QString f = files.front();
    files.pop_front();
    return f;
}

} // namespace zentara::test
