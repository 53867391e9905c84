// The widths of the cells of a row: each cell gets its preferred width (at least its minimum)
// plus an equal share of the room left over; when the room is short, the cells give up equal
// amounts, none below its minimum. `widths` follows `available`, `preferred` and `minimum`.
// Without `grows` the cells keep their preferred widths when there is room to spare (a stretching
// gap beside them takes it) and only shrink.
import QtQuick

QtObject {
    property real available: 0
    property var preferred: []
    property var minimum: []
    property bool grows: true

    readonly property var widths: share(available, preferred, minimum, grows)

    function share(room, wants, floors, grow) {
        const n = wants.length
        const least = (i) => floors[i] !== undefined ? floors[i] : 0
        const widths = []
        let total = 0
        for (let i = 0; i < n; ++i) {
            widths.push(Math.max(wants[i], least(i)))
            total += widths[i]
        }
        if (n === 0)
            return widths
        if (room >= total)
            return grow ? widths.map((w) => w + (room - total) / n) : widths
        let deficit = total - room
        let open = []
        for (let i = 0; i < n; ++i) {
            if (widths[i] > least(i))
                open.push(i)
        }
        while (deficit > 1e-9 && open.length > 0) {
            const cut = deficit / open.length
            const next = []
            for (const i of open) {
                const give = Math.min(cut, widths[i] - least(i))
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
