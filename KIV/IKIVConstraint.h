// Public interface of one constraint row: a scalar constraint between the
// two bodies of a contact. The operations keep their order: it is the order
// of the virtual table.
//
// Conventions: lever arms and the normal are in world axes, a lever arm runs
// from a body's mass centre to the row's point. The row drives the relative
// normal velocity v_rel . n, with v_rel = (v_A + w_A x r_A) - (v_B + w_B x
// r_B), to the target; an impulse lambda pushes A by +lambda n and B by
// -lambda n. Impulses are in N s.
#pragma once

#include "KIVVector_Matrix.h"

// The definition of a row, laid out like the row's first sixteen words.
struct KIVConstraintData {
    KIVVector LeverArmA;
    KIVVector LeverArmB;
    KIVVector Normal;                  // any length above 1e-6; stored normalised
    float TargetNormalVelocity = 0;    // m/s along the normal
    float Friction = 0;                // 0 or less: none; 5e29 or more: unbounded
    float LowerBound = 0;              // of the accumulated normal impulse
    float UpperBound = 1e30f;
};
static_assert(sizeof(KIVConstraintData) == 16 * sizeof(float), "KIVConstraintData is sixteen words");

class IKIVConstraint {
public:
    // Defines the row (its impulses start again from 0). False, the row
    // unchanged, for a normal shorter than 1e-6, any NaN, or an infinite
    // lever arm, normal or target (bounds and friction may be infinite).
    virtual bool SetData(const KIVConstraintData& data) = 0;
    virtual void GetData(KIVConstraintData& data) = 0;
    // A disabled row is left out of the solve.
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool GetEnabled() = 0;
    // The row's point in world coordinates.
    virtual KIVVector GetPosition() = 0;
    virtual KIVVector GetNormal() = 0;
    // n N + F: the total impulse the row gave body A in the last solve it
    // took part in.
    virtual KIVVector GetImpulse() = 0;
    // Rows belong to the world's pool; the application never deletes one.
    virtual ~IKIVConstraint() = default;
};
