/*
 * Holds one process-wide EngineState, a function-local static built on first call.
 */
#include "engine_state.h"

namespace dozaru {

EngineState& default_engine_state() {
    static EngineState state;
    return state;
}

}  // namespace dozaru
