"""Language-model invocation: prompt builders, request processors, invokers and providers.

A host may pass its own objects: any object with ``process(**variables)`` serves as a request
processor and any object with ``invoke(messages)`` as an invoker (either may be ``async``);
their answers need a ``structured_output`` (a dict or a record with ``model_dump``) and may
carry ``text``. ``register_lm_invoker_provider(name, factory)`` makes ``build_lm_invoker``
answer the factory's invoker for model ids "name/...".
"""

from qavo_vodoziv._core.platform.qavo_inference import (
    BaseLMInvoker,
    BaseLMRequestProcessor,
    LMOutput,
    LMRequestProcessor,
    PromptBuilder,
    build_lm_invoker,
    register_lm_invoker_provider,
    unregister_lm_invoker_provider,
)

__all__ = [
    "BaseLMInvoker",
    "BaseLMRequestProcessor",
    "LMOutput",
    "LMRequestProcessor",
    "PromptBuilder",
    "build_lm_invoker",
    "register_lm_invoker_provider",
    "unregister_lm_invoker_provider",
]
