// How a row of cells shares its width, as a box layout with equal stretch does it: every cell
// starts at its preferred width; room that is left over goes to all cells in equal parts; room
// that is missing is taken from all cells in equal parts, none below its minimum (a cell at its
// minimum gives nothing more and the others give the rest). Used by the calibration pages; holds no state.
import QtQuick

QtObject {
    // The widths of the cells for `total` px of room (spacing already taken off).
    function widths(preferred, minimum, total) {
        const n = preferred.length
        const result = preferred.slice()
        if (n === 0)
            return result
        let sum = 0
        for (let i = 0; i < n; ++i)
            sum += result[i]
        if (total >= sum) {
            const extra = (total - sum) / n
            for (let i = 0; i < n; ++i)
                result[i] += extra
            return result
        }
        let missing = sum - total
        let giving = []
        for (let i = 0; i < n; ++i) {
            if (result[i] > minimum[i])
                giving.push(i)
        }
        while (missing > 1e-9 && giving.length > 0) {
            const share = missing / giving.length
            const next = []
            for (const i of giving) {
                const taken = Math.min(share, result[i] - minimum[i])
                result[i] -= taken
                missing -= taken
                if (result[i] > minimum[i] + 1e-9)
                    next.push(i)
            }
            giving = next
        }
        return result
    }
}
