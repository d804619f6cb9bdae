// The embedded Live2D shader packs: each an archive image with one member that
// names its Direct3D version ("Live2DShaders11.txt", "Live2DShaders9.txt"),
// coded as a pack text. Nothing reads their members, since no Live2D model is
// drawn; packs of real Live2D shaders from the shader-pack tool replace them.
#include "VaLive2DShaderPacks.h"

namespace VaVor {

char Live2DShaderPackD3D11[] =
    "oQAAAA8gAAAKEAAAABRFgIAJQAAABAAAERAF4BGQcsARkHdAEZB6QDAAACARkLAUEAUCHBZN1Aq28g1mWKdvg8Lthzz0Dibi"
    "3UddxAqy15zX1Ggpd41I1PQtSTcMaNL1W26h/WkCkGy7JH5/o5Ve+6Vee6Dje29UX6vH0Gh9sxgsh9BqcBEQYBGQ0BsQZjAR"
    "kN+Xgkzn03ggEpBgEhIgEhFIMBWTc";

char Live2DShaderPackD3D9[] =
    "oAAAAA8QAAAKAAAAABRFgIAJQAAABAAAERAF0BGQcsARkHdAEZB6QDAAACARkLAUEAMVITPb/eQA5TBDzo6BNdXQoqrd4JD1"
    "4GLL7eQETNfRGCl3jUjU9C1JNwxo0vVb71ZdqcfQbLskfn+jlV77pV57oOP6mvSfbIfQaH2zGCyH0GpwERBgEZDQGxBmABGQ"
    "35eCTOfTeCASkGASEiASEUgwFZNw";

} // namespace VaVor
