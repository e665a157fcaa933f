#include "WallMonitors.h"

#include <algorithm>

namespace zentara::wall {

QList<int> monitorsForTiles(const QList<QRect> &monitors, int tileCount, int columns, const QList<int> &chosen)
{
    if (!chosen.isEmpty())
        return chosen;
    if (tileCount == 1)
        return {monitors.size() > 1 ? 1 : 0};
    if (tileCount < 1 || columns < 1 || monitors.size() < tileCount + 1)
        return {};
    QList<int> order;
    for (int m = 1; m <= tileCount; ++m)
        order << m;
    const auto centre = [&](int m) { return monitors.at(m).center(); };
    // Reading order first (monitors in one line then fill the wall's rows
    // in turn, left to right), then each row of the wall by its columns.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return centre(a).y() != centre(b).y() ? centre(a).y() < centre(b).y() : centre(a).x() < centre(b).x();
    });
    for (qsizetype row = 0; row < order.size(); row += columns) {
        const auto end = order.begin() + std::min<qsizetype>(row + columns, order.size());
        std::stable_sort(order.begin() + row, end, [&](int a, int b) { return centre(a).x() < centre(b).x(); });
    }
    return order;
}

} // namespace zentara::wall
