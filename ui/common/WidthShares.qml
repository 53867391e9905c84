// The widths of the cells of a row: each cell gets its preferred width (at least its minimum)
// plus a share of the room left over; when the room is short, the cells give up width in shares,
// none below its minimum. The shares go by `weights` (equal where none is given) and, when the
// room is short, by `shrink_weights` (the same as `weights` unless set). `widths` follows
// `available`, `preferred`, `minimum` and the weights. Without `grows` the cells keep their
// preferred widths when there is room to spare (a stretching gap beside them takes it) and only
// shrink. Cells that each prefer the whole room share it equally, none below its minimum.
import QtQuick

QtObject {
    property real available: 0
    property var preferred: []
    property var minimum: []
    property var weights: []
    property var shrink_weights: weights
    property bool grows: true

    readonly property var widths: share(available, preferred, minimum, grows, weights, shrink_weights)

    function share(room, wants, floors, grow, grow_weights, cut_weights) {
        const n = wants.length
        const least = (i) => floors[i] !== undefined ? floors[i] : 0
        const weight = (list, i) => list[i] !== undefined ? list[i] : 1
        const widths = []
        let total = 0
        for (let i = 0; i < n; ++i) {
            widths.push(Math.max(wants[i], least(i)))
            total += widths[i]
        }
        if (n === 0)
            return widths
        if (room >= total) {
            if (!grow)
                return widths
            let sum = 0
            for (let i = 0; i < n; ++i)
                sum += weight(grow_weights, i)
            return sum > 0 ? widths.map((w, i) => w + (room - total) * weight(grow_weights, i) / sum) : widths
        }
        let deficit = total - room
        let open = []
        for (let i = 0; i < n; ++i) {
            if (widths[i] > least(i))
                open.push(i)
        }
        while (deficit > 1e-9 && open.length > 0) {
            const sum = open.reduce((s, i) => s + weight(cut_weights, i), 0)
            if (!(sum > 0))
                break
            const start = deficit
            const next = []
            for (const i of open) {
                const give = Math.min(start * weight(cut_weights, i) / sum, widths[i] - least(i))
                widths[i] -= give
                deficit -= give
                if (widths[i] - least(i) > 1e-9)
                    next.push(i)
            }
            open = next
        }
        return widths
    }
}
