// The file-manager reveal on a machine where nothing answers it: no session bus and no program
// that opens folders. The reveal ends with the reason instead of doing nothing.
#include "manager/app/desktop_file_revealer.h"
#include "tests/manager/support/fake_backend.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

using namespace kelvarine;
using namespace kelvarine::test;

class DesktopFileRevealerTest : public QObject {
    Q_OBJECT

private slots:
    void nothingThatAnswersIsReported() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DesktopFileRevealer revealer;
        auto reveal = revealer.reveal(dir.path());
        QVERIFY(finish(reveal));
        QCOMPARE(reveal.result(),
                 std::optional<QString>("no session bus to reach a file manager, and no program "
                                        "opens folders here"));
    }
};

int main(int argc, char** argv) {
    // Nothing to answer: a session bus address where none listens, an empty program path, and
    // the offscreen platform (no desktop services).
    const QTemporaryDir empty;
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + empty.path().toUtf8() + "/no-bus");
    qputenv("PATH", empty.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    DesktopFileRevealerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_file_revealer_test.moc"
