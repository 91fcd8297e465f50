/*
 * Draws the test widget as one filled rectangle, counting calls.
 */
#include "kvWidgetTestSupport.h"

#include <GL/glew.h>

namespace WidgetTest {

void BoxWidget::draw() {
    ++draws;
    setColour(colour);
    glRectf(box.x0, box.y0, box.x1, box.y1);
}

}  // namespace WidgetTest
