// The manager's Qt Quick tests (tst_*.qml), run offscreen over the stand-in back end; the
// harness is the context property "harness".
#include "manager/app/manager_views.h"
#include "tests/manager/app/view_harness.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QtQuickTest>

#include <memory>

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        // A home folder of the tests' own, with a user VST 2 folder and no user VST 3 folder,
        // a folder of plug-ins with a subfolder and a deep tree for the folder dialog. The
        // pictures for the README take KELVARINE_VIEWS_HOME, a new empty folder at a place
        // that reads like a home (the tests fill it and leave it), in its place.
        const QString given = qEnvironmentVariable("KELVARINE_VIEWS_HOME");
        if (given.isEmpty()) {
            temporaryHome_ = std::make_unique<QTemporaryDir>();
        }
        const QString home = given.isEmpty() ? temporaryHome_->path() : given;
        QDir().mkpath(home + QStringLiteral("/Library/Audio/Plug-Ins/VST"));
        QDir().mkpath(home + QStringLiteral("/My Plugins/Extra"));
        QDir().mkpath(home + QStringLiteral("/Studio/Production Sessions/Studio Plugins And "
                                            "Instruments/Third Party Vendors/Plugins VST3 "
                                            "Collection 2026"));
        qputenv("HOME", home.toUtf8());
        kelvarine::registerManagerQmlTypes();
        kelvarine::loadSymbolFont(QString());
    }
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->rootContext()->setContextProperty(QStringLiteral("harness"), &harness_);
    }
    void cleanupTestCase() { harness_.reset(); }

private:
    std::unique_ptr<QTemporaryDir> temporaryHome_;
    kelvarine::test::ViewHarness harness_;
};

QUICK_TEST_MAIN_WITH_SETUP(manager_views, Setup)

#include "views_test_main.moc"
