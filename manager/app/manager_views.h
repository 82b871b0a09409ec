// Setting up the manager's Qt Quick views, shared by the application and its tests.
#pragma once

#include "manager/model/backend_runner.h"

#include <QString>
#include <QUrl>

class QQmlEngine;

namespace kelvarine {

// The main window's QML file.
inline constexpr auto kMainWindowUrl = "qrc:/kelvarine/manager/Main.qml";

// Registers the views' C++ types (the Kelvarine.Support module). Call once before loading.
void registerManagerQmlTypes();
// Makes the symbol font known: the bundle's copy under resourceDir/fonts, else the system's.
// True when a font was loaded.
bool loadSymbolFont(const QString& resourceDir);
// The logo resource "dunmorrow_logo_light.png" of the resource folder, empty when missing.
QUrl logoUrl(const QString& resourceDir);
// Where the running manager finds its back end: its bundle's resources, with the source
// tree's script and the build's bundles as development fallbacks.
BackendLocations applicationBackendLocations();

} // namespace kelvarine
