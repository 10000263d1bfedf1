#include "params/ParamSeams.h"

#include "app/WorldSeams.h"
#include "params/FunctionCurve.h"
#include "params/ParamManager.h"

void RegisterParamSeams()
{
    auto& params = GetWorldSeams().params;
    params.Create = []() -> CParamManager*
    {
        auto* manager = new CParamManager();
        manager->RegisterBasicTypes();
        // The curve records are this subsystem's own; no particle schema registers them here.
        RegisterFunctionCurveDefs(*manager);
        return manager;
    };
    params.Destroy = [](CParamManager* manager) { delete manager; };
    params.CloseEditor = [](CParamManager* manager) { manager->CloseEditor(); };
}
