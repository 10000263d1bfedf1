// Start-up registration: lets the world create and delete its parameter manager.
#pragma once

// The world's manager then starts with the basic types and the function-curve records.
void RegisterParamSeams();
