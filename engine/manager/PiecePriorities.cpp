#include "engine/manager/PiecePriorities.h"

#include <algorithm>

namespace lt = libtorrent;

namespace Engine {

std::vector<lt::download_priority_t> RankPiecePriorities(std::span<const std::uint16_t> planned)
{
    std::vector<std::uint16_t> levels;
    for (const std::uint16_t p : planned)
        if (p != 0) levels.push_back(p);
    std::sort(levels.begin(), levels.end());
    levels.erase(std::unique(levels.begin(), levels.end()), levels.end());

    const int top = static_cast<int>(static_cast<std::uint8_t>(lt::top_priority));
    std::vector<lt::download_priority_t> ranked;
    ranked.reserve(planned.size());
    for (const std::uint16_t p : planned) {
        if (p == 0) {
            ranked.push_back(lt::dont_download);
            continue;
        }
        const auto rank = std::lower_bound(levels.begin(), levels.end(), p) - levels.begin();
        ranked.push_back(lt::download_priority_t(static_cast<std::uint8_t>(std::max<long>(1, top - rank))));
    }
    return ranked;
}

}  // namespace Engine
