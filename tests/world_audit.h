// A consistency audit of a world's bookkeeping, run by the world suites
// after the operations they test: every body in exactly one of Bodies and
// Garbage with its index, every contact and row in exactly one place, and no
// live list, island, exception or break entry naming a body that left.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "KIVRigidBody.h"
#include "KIVWorld.h"
#include "KIVWorldSolver.h"

namespace world_audit {

// Problems found, one per line; empty when the world is sound.
inline std::string Audit(KIVWorld& w) {
    std::ostringstream out;
    std::set<const KIVRigidBody*> live, garbage;
    for (int i = 0; i < w.Bodies.count; ++i) {
        const KIVRigidBody* b = w.Bodies[i];
        if (b->BodyIndex != i) out << "body at " << i << " has index " << b->BodyIndex << "\n";
        if (!live.insert(b).second) out << "body twice in Bodies\n";
    }
    for (int i = 0; i < w.Garbage.count; ++i) {
        if (!garbage.insert(w.Garbage[i]).second) out << "body twice in Garbage\n";
        if (live.count(w.Garbage[i])) out << "body both live and garbage\n";
    }
    auto bodyOk = [&](const KIVRigidBody* b, const char* where) {
        if (b != nullptr && !live.count(b)) out << where << " names a body outside Bodies\n";
    };
    for (int i = 0; i < w.DynamicBodies.count; ++i) bodyOk(w.DynamicBodies[i], "DynamicBodies");
    for (int i = 0; i < w.StaticBodies.count; ++i) bodyOk(w.StaticBodies[i], "StaticBodies");
    for (int i = 0; i < w.StepBreakList.count; ++i)
        bodyOk(static_cast<KIVRigidBody*>(w.StepBreakList[i]), "StepBreakList");

    // Places of contacts: a pool, or one owning list (collision, custom,
    // query, half-sleep), or a joint.
    std::map<const KIVContact*, int> places;
    std::set<const KIVContact*> pooled;
    for (int i = 0; i < w.FreeContacts.count; ++i) {
        ++places[w.FreeContacts[i]];
        pooled.insert(w.FreeContacts[i]);
    }
    std::set<const KIVContact*> inUse;
    auto own = [&](const Array<KIVContact*>& list) {
        for (int i = 0; i < list.count; ++i) {
            ++places[list[i]];
            inUse.insert(list[i]);
        }
    };
    own(w.CollisionContacts);
    own(w.CustomContacts);
    own(w.QueryContacts);
    own(w.HalfSleepContacts);
    for (int i = 0; i < w.Joints.count; ++i) {
        bodyOk(w.Joints[i]->BodyA, "a joint");
        bodyOk(w.Joints[i]->BodyB, "a joint");
        if (w.Joints[i]->Contact != nullptr) {
            ++places[w.Joints[i]->Contact];
            inUse.insert(w.Joints[i]->Contact);
        }
    }
    for (const auto& p : places)
        if (p.second != 1) out << "a contact stands in " << p.second << " places\n";

    // Every reference to a contact names one in use.
    auto refOk = [&](const KIVContact* c, const char* where) {
        if (c == nullptr) return;
        if (pooled.count(c)) out << where << " names a pooled contact\n";
        else if (!inUse.count(c)) out << where << " names an unknown contact\n";
    };
    for (int i = 0; i < w.SleepingContacts.count; ++i) {
        refOk(w.SleepingContacts[i], "SleepingContacts");
        if (w.SleepingContacts[i]->State != KIVContact::kAsleep) out << "an awake contact sleeps\n";
    }
    for (int i = 0; i < w.StepContacts.count; ++i) refOk(w.StepContacts[i], "StepContacts");
    for (int g = 0; g < w.ContactGroups.count; ++g) {
        for (int i = 0; i < w.ContactGroups[g].Contacts.count; ++i) refOk(w.ContactGroups[g].Contacts[i], "an island");
        for (int i = 0; i < w.ContactGroups[g].Bodies.count; ++i) bodyOk(w.ContactGroups[g].Bodies[i], "an island");
    }
    for (const KIVRigidBody* b : live) {
        for (int i = 0; i < b->Contacts.count; ++i) refOk(b->Contacts[i], "a body's contact list");
        refOk(b->BreakContact, "a break contact");
        for (const KIVRigidBody* g : garbage)
            if (const_cast<KIVRigidBody*>(b)->BeInCollisionException(const_cast<KIVRigidBody*>(g)))
                out << "an exception names a removed body\n";
    }
    for (const KIVContact* c : inUse) {
        // Custom and query contacts may lack a body; collision and joint
        // contacts name live bodies.
        bodyOk(c->BodyA, "a contact");
        bodyOk(c->BodyB, "a contact");
    }

    // Places of rows: a pool, or one contact (its rows or summary row).
    std::map<const KIVConstraint*, int> rows;
    for (int i = 0; i < w.FreeConstraints.count; ++i) ++rows[w.FreeConstraints[i]];
    for (const KIVContact* c : inUse) {
        for (int i = 0; i < c->Rows.count; ++i) ++rows[c->Rows[i]];
        if (c->SummaryRow != nullptr) ++rows[c->SummaryRow];
    }
    for (const auto& r : rows)
        if (r.second != 1) out << "a row stands in " << r.second << " places\n";
    return out.str();
}

}  // namespace world_audit
