using System.Net.Http;
using System.Net.Http.Headers;

using var client = new HttpClient(new HttpClientHandler
{
    AllowAutoRedirect = true,
    MaxAutomaticRedirections = 10,
})
{
    Timeout = TimeSpan.FromMilliseconds(30000),
};
var request = new HttpRequestMessage(new HttpMethod("POST"), "https://api.example.com/upload");
request.Headers.TryAddWithoutValidation("X-Trace", "1");
var content = new MultipartFormDataContent();
content.Add(new StringContent("Report"), "title");
content.Add(new StreamContent(File.OpenRead("/tmp/up/report.pdf")) { Headers = { ContentType = MediaTypeHeaderValue.Parse("application/pdf") } }, "file", Path.GetFileName("/tmp/up/report.pdf"));
content.Add(new StringContent("@/etc/passwd"), "note");
request.Content = content;

using var response = await client.SendAsync(request);
Console.WriteLine((int)response.StatusCode);
Console.WriteLine(await response.Content.ReadAsStringAsync());
