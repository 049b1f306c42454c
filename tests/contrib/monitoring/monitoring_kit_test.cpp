/*
 * Holds the rules, the dashboard and the runbook in contrib/monitoring to the metrics the client
 * serves and to one another, with no monitoring server running. The rule file and the runbook are
 * searched as text, while the dashboard is parsed as JSON. Small helpers pull out series names,
 * rule values and panels, and the tests compare what they return.
 */
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/json_text.hpp"
#include "run/metrics.hpp"
#include "support/process.hpp"

#ifndef VINDREL_SOURCE_DIR
#error "VINDREL_SOURCE_DIR must name the source tree"
#endif

namespace vindrel {
namespace {

const std::filesystem::path kit = std::filesystem::path(VINDREL_SOURCE_DIR) / "contrib" / "monitoring";
// Compared literally: this is the dashboard's own variable reference, not a value to be filled in
// here.
const std::string data_source = "${datasource}";

std::string kit_file(const char* name)
{
    std::string text = testing::read_file(kit / name);
    // An empty text would let the checks on names pass with nothing looked at. The failure is only
    // recorded, so the caller still goes on with the empty text.
    EXPECT_FALSE(text.empty()) << "cannot read " << (kit / name);
    return text;
}

// The series names in `text` that are the client's or recorded from them: words of PromQL's name characters
// holding `vindrel_`; a recording rule's name has colons, a served family's none. Prometheus' own series (`up`)
// and the alerts' names (`VindrelTargetDown`) are not among them.
std::set<std::string> series_names(const std::string& text)
{
    static const std::regex word(R"([A-Za-z_:][A-Za-z0-9_:]*)");
    std::set<std::string> names;
    // The whole word is taken, colons included, and the set drops repeats. From `time() -
    // vindrel_last_pass_timestamp_seconds` only the metric's name is kept, as `time` lacks the
    // prefix.
    for (auto it = std::sregex_iterator(text.begin(), text.end(), word); it != std::sregex_iterator(); ++it) {
        if (it->str().find("vindrel_") != std::string::npos) {
            names.insert(it->str());
        }
    }
    return names;
}

// What each `key: value` line of the rule file gives for `key`, in order.
std::vector<std::string> rule_values(const std::string& rules, const char* key)
{
    // With multiline, ^ and $ match at each line. `  - alert: VindrelTargetDown` gives
    // `VindrelTargetDown`; the lazy group leaves trailing spaces out, and a key with nothing after
    // its colon gives no value. The key goes into the pattern unescaped, so it must be a plain
    // word.
    const std::regex line("^ *(?:- )?" + std::string(key) + R"(: *(\S.*?) *$)", std::regex::multiline);
    std::vector<std::string> values;
    for (auto it = std::sregex_iterator(rules.begin(), rules.end(), line); it != std::sregex_iterator(); ++it) {
        values.push_back((*it)[1].str());
    }
    return values;
}

// Every panel of the dashboard, those inside rows included, rows themselves left out.
std::vector<Json> panels_of(const Json& dashboard)
{
    std::vector<Json> panels;
    for (const Json& panel : dashboard.at("panels")) {
        if (panel.value("type", "") == "row") {
            // Rows are opened one level deep, and a row without panels of its own adds nothing.
            for (const Json& inner : panel.value("panels", Json::array())) {
                panels.push_back(inner);
            }
        } else {
            panels.push_back(panel);
        }
    }
    return panels;
}

TEST(MonitoringKit, RulesDashboardAndRunbookNameOnlyMetricsTheClientServesAndRecordsTheRulesMake)
{
    // Names are compared whole. One with a suffix such as `_bucket` passes only if
    // metric_families() lists it in that form or a rule records it.
    std::set<std::string> known;
    for (const MetricFamily& metric : metric_families()) {
        known.insert(std::string(metric.name));
    }
    const std::string rules = kit_file("vindrel-rules.yml");
    for (const std::string& record : rule_values(rules, "record")) {
        known.insert(record);
    }
    for (const char* file : {"vindrel-rules.yml", "vindrel-dashboard.json", "README.md"}) {
        for (const std::string& name : series_names(kit_file(file))) {
            EXPECT_TRUE(known.contains(name)) << file << " names " << name << ", which is neither served nor recorded";
        }
    }
    // Each query draws on the client's series, so that a renamed metric cannot leave one unchecked.
    for (const Json& panel : panels_of(Json::parse(kit_file("vindrel-dashboard.json")))) {
        for (const Json& target : panel.value("targets", Json::array())) {
            EXPECT_FALSE(series_names(target.value("expr", "")).empty()) << panel.value("title", "");
        }
    }
    for (const std::string& expr :
        {std::string("vindrel_last_pass_timestamp_seconds"), std::string("vindrel_pass_interval_seconds")}) {
        // The bare series must appear in the rules; a recorded name that merely contains it is
        // another word to series_names and doesn't count.
        EXPECT_TRUE(series_names(rules).contains(expr)) << expr;
    }
}

TEST(MonitoringKit, EveryPanelQueriesTheChosenDataSourceAndHosts)
{
    const Json dashboard = Json::parse(kit_file("vindrel-dashboard.json"));
    const std::vector<Json> panels = panels_of(dashboard);
    // Without this, a dashboard with no panels would pass, since the loop would check nothing.
    ASSERT_FALSE(panels.empty());
    for (const Json& panel : panels) {
        const std::string title = panel.value("title", "");
        SCOPED_TRACE(title);
        EXPECT_FALSE(title.empty());
        // A missing uid falls back to the empty string, which fails the comparison instead of
        // throwing.
        EXPECT_EQ(panel.value("/datasource/uid"_json_pointer, ""), data_source);
        const Json targets = panel.value("targets", Json::array());
        EXPECT_FALSE(targets.empty()) << "no query";
        for (const Json& target : targets) {
            // A query can name a data source of its own, so the panel's being right is not enough.
            EXPECT_EQ(target.value("/datasource/uid"_json_pointer, ""), data_source);
            // The match must be =~ because the host variable allows several values, which Grafana
            // joins into a regular expression.
            EXPECT_NE(target.value("expr", "").find("instance=~\"$instance\""), std::string::npos)
                << target.value("expr", "");
        }
    }
}

TEST(MonitoringKit, TheDashboardHasADataSourceAndAHostVariable)
{
    const Json dashboard = Json::parse(kit_file("vindrel-dashboard.json"));
    Json variables;
    for (const Json& variable : dashboard.at("/templating/list"_json_pointer)) {
        variables[variable.value("name", "")] = variable;
    }
    // Has to stop the test here: operator[] below would insert a null for a missing name, and
    // value() throws on null. If the list was empty, variables is still null and contains()
    // returns false.
    ASSERT_TRUE(variables.contains("datasource") && variables.contains("instance")) << variables.dump(2);
    EXPECT_EQ(variables["datasource"].value("type", ""), "datasource");
    EXPECT_EQ(variables["datasource"].value("query", ""), "prometheus");
    const Json& instance = variables["instance"];
    EXPECT_EQ(instance.value("type", ""), "query");
    EXPECT_EQ(instance.value("/datasource/uid"_json_pointer, ""), data_source);
    EXPECT_TRUE(instance.value("multi", false) && instance.value("includeAll", false));
    // Offers the instance labels found on the build info series, so the list of hosts comes from
    // the client's own metric.
    EXPECT_EQ(instance.value("/query/query"_json_pointer, ""), "label_values(vindrel_build_info, instance)");
}

// Each alert carries a severity and says what it is about; the runbook has a section on each.
TEST(MonitoringKit, EveryAlertHasASeverityASummaryAndADescriptionAndARunbookSection)
{
    const std::string rules = kit_file("vindrel-rules.yml");
    const std::string runbook = kit_file("README.md");
    const std::vector<std::string> alerts = rule_values(rules, "alert");
    ASSERT_FALSE(alerts.empty());
    for (const char* key : {"severity", "summary", "description"}) {
        // Counts lines over the whole file, so a recording rule that carried one of these keys
        // would upset the match as well.
        EXPECT_EQ(rule_values(rules, key).size(), alerts.size()) << key;
    }
    for (const std::string& severity : rule_values(rules, "severity")) {
        EXPECT_TRUE(severity == "warning" || severity == "critical") << severity;
    }
    for (const std::string& alert : alerts) {
        // The newlines on both sides demand a complete heading line, so a longer alert name that
        // begins the same way cannot stand in for this one.
        EXPECT_NE(runbook.find("\n### " + alert + "\n"), std::string::npos)
            << alert << " has no section in the runbook";
    }
}

}  // namespace
}  // namespace vindrel
