// A list model of plug-ins for the views: the inventory or its visible part. Updated in
// place (rows removed, inserted or changed), so a filter or selection change never resets
// the whole list. Main thread only.
#pragma once

#include "manager/model/intel_plugin_item.h"

#include <QAbstractListModel>
#include <QSet>

#include <functional>

namespace kelvarine {

class PluginListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        NameRole,
        VendorRole,
        VersionRole,
        FormatRole,
        DisplayFormatRole,
        StatusRole, // "ready", "bridged" or "legacyAU"
        OriginalPathRole,
        BundlePathRole,
        WrapperPathRole,
        VaultPathRole,
        ShownPathRole, // IntelPluginItem::shownPath
        HasVst2CounterpartRole,
        IsActionableRole,
        IsSelectedRole,
    };

    using SelectionTest = std::function<bool(const QString& id)>;
    explicit PluginListModel(SelectionTest isSelected, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(items_.size()); }
    const QList<IntelPluginItem>& items() const { return items_; }

    // Makes the model hold these items: removes and inserts rows where the order of the
    // kept items allows it (always so for a filter over one inventory), else resets.
    void sync(const QList<IntelPluginItem>& items);
    // Tells the views that these ids changed their selected state.
    void selectionChanged(const QSet<QString>& ids);

signals:
    void countChanged();

private:
    void removeRows(const QSet<QString>& keep);
    SelectionTest isSelected_;
    QList<IntelPluginItem> items_;
};

} // namespace kelvarine
