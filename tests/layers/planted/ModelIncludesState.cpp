// Checked as if it lay in app/model: the model must not know the application
// model above it, so the layer check must report this file.
#include "AppState.h"
