#include "platform/log.h"
#include "platform/shell_quote.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

using namespace ltf;

namespace {

// Every form in which the program writes a secret into a command or a file
// is masked, not only the bare secret.
TEST(Log, SecretsAreMaskedInEveryQuotedForm)
{
    const QString secret = QStringLiteral("ol'd \"pa\\ss");
    Log::addSecret(secret);
    QString backslashed = QString(secret).replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    const QStringList forms = {
        secret,
        ShellQuote::quote(secret),
        QString(secret).replace(QLatin1Char('\''), QStringLiteral("''")),
        QString(backslashed).replace(QLatin1Char('\''), QStringLiteral("\\'")),
        QString(backslashed).replace(QLatin1Char('"'), QStringLiteral("\\\"")),
    };
    for (const QString& form : forms) {
        SCOPED_TRACE(form.toStdString());
        ltf::test::LogCapture log;
        Log::write(QStringLiteral("mysql --user=root -e ") + form + QStringLiteral(" done"));
        ASSERT_EQ(log.lines().size(), 1);
        const QString line = log.lines().first();
        EXPECT_FALSE(line.contains(QLatin1String("ol")) || line.contains(QLatin1String("pa")) || line.contains(QLatin1String("ss")))
            << line.toStdString();
        EXPECT_TRUE(line.endsWith(QLatin1String(" done"))) << line.toStdString();
    }
}

// A logged value can neither start a line of its own nor reach the
// terminal as an escape code.
TEST(Log, ControlCharactersAreWrittenEscaped)
{
    ltf::test::LogCapture log;
    Log::write(QStringLiteral("Opened URL lanternfold://x\nLanternfold: forged\r\x1b[2J\tend\x7f\u0085"));
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_EQ(log.lines().first(),
              QStringLiteral("Opened URL lanternfold://x\\nLanternfold: forged\\r\\x1b[2J\\tend\\x7f\\x85"));
}

} // namespace
