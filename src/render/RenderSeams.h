// Start-up registration of the renderer: the world's rasterizer seams and the machine probe's
// texture memory. src/main calls it before the application starts.
#pragma once

void RegisterRenderer();
