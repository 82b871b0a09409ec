// The manager's Qt Quick tests (tst_*.qml), run offscreen over the stand-in back end; the
// harness is the context property "harness".
#include "manager/app/manager_views.h"
#include "tests/manager/app/view_harness.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // A home folder of the tests' own, with a user VST 2 folder and no user VST 3 folder,
        // and a folder of plug-ins with a subfolder for the folder dialog.
        QDir().mkpath(home_.path() + QStringLiteral("/Library/Audio/Plug-Ins/VST"));
        QDir().mkpath(home_.path() + QStringLiteral("/My Plugins/Extra"));
        qputenv("HOME", home_.path().toUtf8());
        kelvarine::registerManagerQmlTypes();
        kelvarine::loadSymbolFont(QString());
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), &harness_);
    }
    void cleanupTestCase() { harness_.reset(); }

private:
    QTemporaryDir home_;
    kelvarine::test::ViewHarness harness_;
};

QUICK_TEST_MAIN_WITH_SETUP(manager_views, Setup)

#include "views_test_main.moc"
