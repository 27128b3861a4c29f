// The program's run operation: builds the window shell and runs the event loop.
#pragma once

namespace vantrel {

int run(int argc, char** argv);

}  // namespace vantrel
