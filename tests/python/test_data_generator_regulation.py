"""Python contract of the regulation data generators and the language-model layer: module
paths, exports, records, host processors and invokers (sync and async), errors and logs."""
import asyncio
import json
import logging
import os

import pytest

from qavo_vodoziv import UnusedKeywordWarning


LONG = "Bank wajib menyampaikan laporan kepada OJK setiap bulan paling lambat tanggal 15."
FIXTURES = os.path.join(os.environ.get("QAVO_SOURCE_DIR", "."), "tests/cpp/qavo_vodoziv/data_generator/regulation/data")


def chunk(text=LONG, section="body", article="5"):
    return {"text": text, "structure": "paragraph",
            "metadata": {"regulation_id": "POJK 11/2022", "section_type": section, "article": article}}


def test_packages_export_the_documented_names():
    import qavo_vodoziv.data_generator.regulation as regulation
    import qavo_vodoziv.data_generator.regulation.compliance as compliance
    from qavo_vodoziv.data_generator import BaseDataGenerator
    from qavo_vodoziv.data_generator.regulation.compliance import id_regulation_compliance_data_generator as module
    from qavo_vodoziv.data_generator.regulation.compliance import models, prompts

    assert regulation.__all__ == ["IDRegulationGraphDataGenerator"]
    assert compliance.__all__ == ["ConceptExtractionOutput", "IDRegulationComplianceDataGenerator",
                                  "ObligationExtractionOutput"]
    assert regulation.IDRegulationGraphDataGenerator.__module__ == \
        "qavo_vodoziv.data_generator.regulation.id_regulation_graph_data_generator"
    assert isinstance(regulation.IDRegulationGraphDataGenerator(), BaseDataGenerator)
    assert module.DEFAULT_MAX_CONCURRENT_REQUESTS == 10 and module.DEFAULT_MIN_TEXT_LENGTH == 50
    assert module.DEFAULT_SKIP_SECTION_TYPES == frozenset({"front_matter", "closing"})
    assert models.MODALITIES[0] == "OBLIGATION" and len(models.CONCEPT_TYPES) == 8
    assert isinstance(models.ObligationItem(), models._StrictModel)
    assert prompts.DEFAULT_OBLIGATION_USER_PROMPT == "{payload}"
    assert prompts.DEFAULT_CONCEPT_SYSTEM_PROMPT.endswith("- no additional explanations\n")
    with pytest.raises(TypeError):
        regulation.IDRegulationGraphDataGenerator(unused=1)


def test_records_validate_dump_and_reject_wrong_shapes():
    from qavo_vodoziv.data_generator.regulation.compliance.models import (
        ConceptExtractionOutput, ObligationExtractionOutput, ObligationItem)

    out = ConceptExtractionOutput.model_validate({"concepts": [{"name": " Bank ", "x": 1}]})
    assert out.concepts[0].name == "Bank"
    assert out.model_dump() == {"concepts": [{"name": "Bank", "type": "", "description": ""}],
                                "concept_relationships": []}
    item = ObligationItem(object="laporan", domain_labels=[" pelaporan "])
    assert item.target_object == "laporan" and item.domain_labels == ["pelaporan"]
    assert "object" in item.model_dump(by_alias=True) and "target_object" in item.model_dump()
    with pytest.raises(ValueError):
        ConceptExtractionOutput.model_validate({"concepts": [{"name": None}]})
    with pytest.raises(ValueError):
        ObligationExtractionOutput(obligations=[{"domain_labels": "pelaporan"}])
    assert ObligationExtractionOutput.model_json_schema()["properties"]["obligations"]["items"]["properties"]["object"]


def seeded(generator, concept=None, obligation=None):
    cache = generator._lm_request_processors
    if concept is not None:
        cache[generator._make_processor_key("concept", generator.concept_system_prompt,
                                            generator.concept_user_prompt)] = concept
    if obligation is not None:
        cache[generator._make_processor_key("obligation", generator.obligation_system_prompt,
                                            generator.obligation_user_prompt)] = obligation
    return generator


class Answer:
    def __init__(self, structured_output, text=""):
        self.structured_output = structured_output
        self.text = text


def test_compliance_generator_runs_host_processors_sync_and_async(caplog):
    from qavo_vodoziv.data_generator.regulation.compliance import (
        IDRegulationComplianceDataGenerator, ObligationExtractionOutput)
    from qavo_vodoziv.data_generator.regulation.compliance.models import ObligationItem

    seen = []

    class Concepts:
        async def process(self, **variables):
            await asyncio.sleep(0)
            seen.append(variables)
            return Answer({"concepts": [{"name": "Bank"}], "concept_relationships": []})

    class Obligations:
        def process(self, **variables):
            seen.append(json.loads(variables["payload"]))
            record = ObligationExtractionOutput(obligations=[
                ObligationItem(modality=" prohibition ", object="modal", source_text="x").model_dump(by_alias=True)])
            return Answer(record)

    gen = seeded(IDRegulationComplianceDataGenerator("host/model", None, max_concurrent_requests=2),
                 Concepts(), Obligations())
    assert isinstance(gen._lm_request_processors[gen._make_processor_key(
        "concept", gen.concept_system_prompt, gen.concept_user_prompt)], Concepts)
    caplog.set_level(logging.INFO, logger="IDRegulationComplianceDataGenerator")
    out = gen.generate([chunk(), chunk(section="closing")])
    ex = out[0]["metadata"]["extractions"]
    assert ex["concepts"] == [{"name": "Bank", "type": "", "description": ""}]
    assert ex["obligations"][0]["modality"] == "PROHIBITION" and ex["obligations"][0]["object"] == "modal"
    assert ex["extraction_meta"] == {"concept_status": "success", "obligation_status": "success",
                                     "model_id": "host/model"}
    assert out[1]["metadata"]["extractions"]["extraction_meta"] == {"concept_status": "skipped",
                                                                     "obligation_status": "skipped"}
    assert {"article_text": LONG} in seen
    assert {"regulation_id": "POJK 11/2022", "article_number": "5", "article_text": LONG} in seen
    messages = [r.getMessage() for r in caplog.records if r.name == "IDRegulationComplianceDataGenerator"]
    assert messages[0] == ("Compliance extraction: 1 eligible / 2 total chunks (concept=enabled, "
                           "obligation=enabled, model=host/model)")
    with pytest.raises(TypeError, match=r"^IDRegulationComplianceDataGenerator.generate\(\) got an unexpected keyword "
                                        r"argument 'concurrency'$"):  # it takes the list alone
        gen.generate([chunk()], concurrency=3)


def test_compliance_generator_falls_back_on_host_errors_and_text_answers(caplog):
    from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator

    class Broken:
        def process(self, **variables):
            raise RuntimeError("model unavailable")

    class TextOnly:
        async def process(self, **variables):
            return Answer(None, text='{"obligations": []}')

    gen = seeded(IDRegulationComplianceDataGenerator(model_id="host/model", skip_section_types={"annex"}),
                 Broken(), TextOnly())
    assert gen.skip_section_types == {"annex"}
    caplog.set_level(logging.WARNING)
    ex = gen.generate([chunk(section="front_matter")])[0]["metadata"]["extractions"]
    assert ex["extraction_meta"]["concept_status"] == "fallback"
    assert ex["extraction_meta"]["obligation_status"] == "fallback"
    messages = [r.getMessage() for r in caplog.records]
    failed = [m for m in messages if m.startswith("Concept extractor LLM call failed: model unavailable\n")]
    assert failed and "Traceback" in failed[0] and "RuntimeError: model unavailable" in failed[0]
    assert "Obligation extractor returned no structured output; using fallback." in messages
    with pytest.raises(ValueError, match="max_concurrent_requests must be >= 1, got 0"):
        IDRegulationComplianceDataGenerator("m", max_concurrent_requests=0)


def test_host_invoker_provider_serves_the_built_processors():
    from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator
    from qavo_vodoziv.platform.qavo_inference import (
        LMOutput, PromptBuilder, LMRequestProcessor, build_lm_invoker, register_lm_invoker_provider,
        unregister_lm_invoker_provider)

    built = []

    class Invoker:
        model_id = "tiny"

        async def invoke(self, messages):
            if "obligation" in messages[0]["content"]:
                return LMOutput(structured_output={"obligations": []})
            return {"structured_output": {"concepts": [{"name": messages[-1]["content"][-6:]}]}}

    def factory(model, credentials, config):
        built.append((model, credentials, config))
        return Invoker()

    register_lm_invoker_provider("hostlm", factory)
    try:
        gen = IDRegulationComplianceDataGenerator("hostlm/tiny", {"api_key": "k"},
                                                  hyperparameters={"temperature": 0})
        out = gen.generate([chunk()])
        assert out[0]["metadata"]["extractions"]["concepts"][0]["name"] == "bulan paling lambat tanggal 15."[-6:]
        assert [b[2]["response_schema"] for b in built] == ["ConceptExtractionOutput", "ObligationExtractionOutput"]
        assert built[0][1] == {"api_key": "k"} and built[0][2]["default_hyperparameters"] == {"temperature": 0}
        processor = LMRequestProcessor(PromptBuilder(system_template="s", user_template="{x}"),
                                       build_lm_invoker("hostlm/tiny"))
        assert processor.process(x="abc").structured_output == {"concepts": [{"name": "abc"}]}
    finally:
        unregister_lm_invoker_provider("hostlm")
    with pytest.raises(ValueError):
        build_lm_invoker("hostlm/tiny")


def test_graph_generator_over_a_fixture_document():
    from qavo_vodoziv.data_generator.regulation import IDRegulationGraphDataGenerator

    with open(os.path.join(FIXTURES, "amending_uu_6_2023.json"), encoding="utf-8") as f:
        chunks = json.load(f)
    out = IDRegulationGraphDataGenerator().generate(chunks)
    assert len(out) == len(chunks)
    with pytest.warns(UnusedKeywordWarning, match="'anything' that it does not read"):  # it reads none
        assert IDRegulationGraphDataGenerator().generate(chunks, anything="ignored") == out
    ids = [n["id"] for c in out for n in c["metadata"]["nodes"]]
    assert "article_version:UU 4/2023:5:UU 6/2023" in ids
    assert list(out[0]["metadata"])[-2:] == ["nodes", "edges"]
    assert chunks[0]["metadata"].get("nodes") is None


def test_compliance_generator_works_for_a_host_whose_event_loop_runs():
    from qavo_vodoziv.data_generator.regulation.compliance import IDRegulationComplianceDataGenerator

    class Concepts:
        async def process(self, **variables):
            await asyncio.sleep(0)
            return Answer({"concepts": [{"name": "Bank"}], "concept_relationships": []})

    class Obligations:
        async def process(self, **variables):
            return Answer({"obligations": []})

    gen = seeded(IDRegulationComplianceDataGenerator("host/model", None), Concepts(), Obligations())

    async def host():
        return gen.generate([chunk()])

    meta = asyncio.run(host())[0]["metadata"]["extractions"]["extraction_meta"]
    assert meta == {"concept_status": "success", "obligation_status": "success", "model_id": "host/model"}
