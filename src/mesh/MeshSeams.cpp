/*
 * Builds the one shared table on the first call.
 */
#include "mesh/MeshSeams.h"

CMeshSeams& GetMeshSeams()
{
    static CMeshSeams seams;
    return seams;
}
