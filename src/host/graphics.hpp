// Headless graphics objects of the host: root, figures, axes, controls, lines, texts.
#pragma once

namespace host::graphics {

class Root;

}  // namespace host::graphics
