// The teardown of a model's physics objects (Bullet objects, deleted through their virtual
// destructors): free bodies and joints of the model, then the world with its constraints (last to
// first), its collision objects with their motion states (last to first), and its components.
#include "VaModel.h"

#include <btBulletDynamicsCommon.h>

namespace VaVor {

namespace {

template <class T> void DeleteAndClear(T*& object) {
    if (object != nullptr) delete object;
    object = nullptr;
}

} // namespace

int ReleaseModelPhysics(MODEL_RECORD* model) {
    const MODELBASE_RECORD* base = model->Base;
    for (int i = 0; i < base->RigidBodyCount; ++i) {
        MODEL_RIGIDBODY& body = model->RigidBodies[i];
        if (body.InWorld) continue; // the world's teardown deletes it
        DeleteAndClear(body.Body);
        body.Extra1 = nullptr;
        body.Extra2 = nullptr;
    }
    for (int i = 0; i < base->JointCount; ++i)
        if (!model->Joints[i].InWorld) model->Joints[i].Constraint = nullptr;
    DestroyModelPhysicsWorld(&model->Physics);
    return 0;
}

int DestroyModelPhysicsWorld(MODEL_PHYSICSWORLD* world) {
    if (world->World == nullptr) return -1;
    btDynamicsWorld* dynamics = world->World;
    for (int i = dynamics->getNumConstraints() - 1; i >= 0; --i) {
        btTypedConstraint* constraint = dynamics->getConstraint(i);
        dynamics->removeConstraint(constraint);
        delete constraint;
    }
    for (int i = dynamics->getNumCollisionObjects() - 1; i >= 0; --i) {
        btCollisionObject* object = dynamics->getCollisionObjectArray()[i];
        btRigidBody* body = btRigidBody::upcast(object);
        if (body != nullptr && body->getMotionState() != nullptr) delete body->getMotionState();
        dynamics->removeCollisionObject(object);
        delete object;
    }
    DeleteAndClear(world->Component5);
    DeleteAndClear(world->World);
    DeleteAndClear(world->Component4);
    DeleteAndClear(world->Component3);
    DeleteAndClear(world->Component2);
    DeleteAndClear(world->Component1);
    return 0;
}

} // namespace VaVor
