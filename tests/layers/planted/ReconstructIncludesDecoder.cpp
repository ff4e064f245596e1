// Checked as if it lay in the decoder's reconstruct/: a stage must not know the
// picture flow above it, so the layer check must report this file.
#include "decoder/PictureJob.h"
