"""The chunk-relation, metadata, privacy and model-based data generators."""

from _shared import GENERATE

GEN = "qavo_vodoziv.data_generator."

ROWS = [
    (GEN + "chunk_relation_metadata_data_generator", "ChunkRelationMetadataDataGenerator", "()"),
    (GEN + "chunk_relation_metadata_data_generator", "ChunkRelationMetadataDataGenerator.generate", GENERATE),
    (GEN + "metadata_enrichment_data_generator", "MetadataEnrichmentDataGenerator",
     "(kwargs_to_unpack_into_metadata=None, kwargs_to_keep_as_metadata_value=None)"),
    (GEN + "metadata_enrichment_data_generator", "MetadataEnrichmentDataGenerator.generate", GENERATE),
    (GEN + "pii_data_generator.pii_text_anonymization_data_generator", "PIITextAnonymizationDataGenerator",
     "(text_analyzer_factory, pii_entities=None, default_language='id', supported_languages=None, "
     "element_processing_limit=5)"),
    (GEN + "pii_data_generator.pii_text_anonymization_data_generator", "PIITextAnonymizationDataGenerator.generate",
     GENERATE),
    (GEN + "image_data_generator.image_caption_data_generator", "ImageCaptionDataGenerator", "(image_to_caption)"),
    (GEN + "image_data_generator.image_caption_data_generator", "ImageCaptionDataGenerator.generate", GENERATE),
    (GEN + "image_data_generator.multi_model_image_caption_data_generator", "MultiModelImageCaptionDataGenerator",
     "()"),
    (GEN + "image_data_generator.multi_model_image_caption_data_generator",
     "MultiModelImageCaptionDataGenerator.generate", GENERATE),
    (GEN + "llm_derived_element_data_generator", "LLMDerivedElementDataGenerator",
     "(enabled=False, target_structures=None, derivation_kind=None, system_prompt=None, user_prompt=None, "
     "model_id=DEFAULT_MODEL_ID, credentials=None, config=None, max_concurrent_requests=DEFAULT_MAX_CONCURRENT_REQUESTS)"),
    (GEN + "llm_derived_element_data_generator", "LLMDerivedElementDataGenerator.generate", GENERATE),
    (GEN + "text_rewrite_data_generator.llm_text_rewrite_data_generator", "LLMTextRewriteDataGenerator",
     "(default_model_id=DEFAULT_MODEL_ID, default_system_prompt=DEFAULT_SYSTEM_PROMPT, "
     "default_user_prompt=DEFAULT_USER_PROMPT, default_text_rewrite_enabled=True, default_structures_to_rewrite=None, "
     "default_hyperparameters=None, default_retry_config=None, default_include_media_images_as_context=True, "
     "max_concurrent_requests=DEFAULT_MAX_CONCURRENT_REQUESTS)"),
    (GEN + "text_rewrite_data_generator.llm_text_rewrite_data_generator", "LLMTextRewriteDataGenerator.generate",
     GENERATE),
]
