// SPDX-License-Identifier: MIT
#include <Ostrind/RefCountable.h>

namespace Ostrind {

// Lets boost::intrusive_ptr manage IRefCountable objects by forwarding its hooks to their own
// count.
void intrusive_ptr_add_ref(const IRefCountable* object)
{
    object->AddRef();
}

void intrusive_ptr_release(const IRefCountable* object)
{
    object->Release();
}

} // namespace Ostrind
