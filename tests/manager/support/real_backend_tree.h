// A temporary tree for the real back end (kelvarine_cli.py of the built manager bundle): the
// standard plug-in folders hold the test fixtures (a VST 2, a VST 3 and an Audio Unit), the
// back end's root and the home folder point into the tree for as long as this lives.
#pragma once

#include "manager/model/backend_runner.h"

#include <QByteArray>
#include <QMap>
#include <QTemporaryDir>

namespace kelvarine::test {

class RealBackendTree {
public:
    RealBackendTree();
    ~RealBackendTree();
    RealBackendTree(const RealBackendTree&) = delete;
    RealBackendTree& operator=(const RealBackendTree&) = delete;

    bool isValid() const { return valid_; }
    QString root() const { return dir_.path(); }
    QString home() const { return root() + QStringLiteral("/home"); }
    // The built manager bundle's resources: the real script and the Runtime folder.
    BackendLocations locations() const;
    // Whether the Runtime folder holds this wrapper or rack template.
    bool hasTemplate(const QString& bundleName) const;

    QString vst2Path() const;
    QString vst3Path() const;
    QString auPath() const;

    // Every file under a bundle with its bytes' digest, for byte-for-byte comparisons.
    static QMap<QString, QByteArray> digest(const QString& bundle);

private:
    QTemporaryDir dir_;
    QByteArray oldRoot_;
    QByteArray oldHome_;
    bool valid_ = false;
};

} // namespace kelvarine::test
