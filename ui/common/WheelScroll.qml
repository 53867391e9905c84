// The mouse wheel on a Flickable that is never dragged: a wheel step moves its content by the
// wheel's pixels (half its angle where it reports none), kept between the top and the end; and
// when the content gets shorter, a view past the new end moves back to it. Declared inside the
// Flickable it scrolls.
import QtQuick

WheelHandler {
    id: wheel

    required property Flickable flickable

    target: null
    onWheel: (event) => {
        const step = event.pixelDelta.y !== 0 ? event.pixelDelta.y : event.angleDelta.y / 2
        const end = Math.max(0, flickable.contentHeight - flickable.height)
        flickable.contentY = Math.max(0, Math.min(end, flickable.contentY - step))
    }

    property Connections clamp: Connections {
        target: wheel.flickable
        function onContentHeightChanged() {
            const end = Math.max(0, wheel.flickable.contentHeight - wheel.flickable.height)
            if (wheel.flickable.contentY > end)
                wheel.flickable.contentY = end
        }
    }
}
