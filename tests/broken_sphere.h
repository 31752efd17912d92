// A sphere whose evaluation fails on demand, for tests of how failures inside the kernel are met.
#pragma once

#include <BRepBuilderAPI_MakeFace.hxx>
#include <Geom_SphericalSurface.hxx>
#include <Standard_ConstructionError.hxx>
#include <TopoDS_Face.hxx>

#include <csignal>

enum Breakage { kIntact, kMemoryFault, kKernelException };
inline Breakage gBreakage = kIntact;

// A sphere whose evaluation fails as gBreakage says.
class BrokenSphere : public Geom_SphericalSurface {
public:
  BrokenSphere() : Geom_SphericalSurface(gp_Ax3(), 5) {}
  void D0(const Standard_Real u, const Standard_Real v, gp_Pnt& p) const override
  {
    fail();
    Geom_SphericalSurface::D0(u, v, p);
  }
  void D1(const Standard_Real u, const Standard_Real v, gp_Pnt& p, gp_Vec& du,
          gp_Vec& dv) const override
  {
    fail();
    Geom_SphericalSurface::D1(u, v, p, du, dv);
  }
  DEFINE_STANDARD_RTTI_INLINE(BrokenSphere, Geom_SphericalSurface)

private:
  static void fail()
  {
    if (gBreakage == kMemoryFault)
      std::raise(SIGSEGV);
    if (gBreakage == kKernelException)
      throw Standard_ConstructionError("broken surface");
  }
};

inline TopoDS_Shape sphereFace()
{
  Handle(Geom_Surface) s = new BrokenSphere();
  return BRepBuilderAPI_MakeFace(s, 0, 1, -0.5, 0.5, 1e-7).Face();
}

