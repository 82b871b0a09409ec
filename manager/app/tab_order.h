// The order in which Tab visits the children of an item: the order of its child list, which a
// view that makes its delegates out of order (a list re-filled after a search) leaves
// unsorted. Called from QML on the main thread. QML singleton "TabOrder" of Kelvarine.Support.
#pragma once

#include <QObject>
#include <QQuickItem>

#include <algorithm>
#include <vector>

namespace kelvarine {

class TabOrder : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Puts the children of the item that carry this integer property (0 or more) in its
    // order, one after the other where the first of them was; the others keep their places.
    Q_INVOKABLE void sortChildren(QQuickItem* parent, const QString& property) const {
        if (parent == nullptr) {
            return;
        }
        const QByteArray name = property.toUtf8();
        std::vector<std::pair<int, QQuickItem*>> ranked;
        for (QQuickItem* child : parent->childItems()) {
            bool isNumber = false;
            const int rank = child->property(name.constData()).toInt(&isNumber);
            if (isNumber && rank >= 0) {
                ranked.emplace_back(rank, child);
            }
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 1; i < ranked.size(); ++i) {
            ranked[i].second->stackAfter(ranked[i - 1].second);
        }
    }
};

} // namespace kelvarine
