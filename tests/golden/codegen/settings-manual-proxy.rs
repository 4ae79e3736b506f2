// Cargo.toml: reqwest = { version = "0.12", features = ["multipart", "stream"] }, tokio = { version = "1", features = ["full"] }

#[tokio::main]
async fn main() -> Result<(), Box<dyn std::error::Error>> {
    let client = reqwest::Client::builder()
        .redirect(reqwest::redirect::Policy::limited(10))
        .timeout(std::time::Duration::from_millis(30000))
        .proxy(reqwest::Proxy::all("http://proxy.test:3128")?.basic_auth("pro xy", "p@ss:w"))
        .build()?;

    let response = client
        .request(reqwest::Method::POST, "https://api.example.com/users")
        .header("Content-Type", "application/json")
        .body(r#"{"a":1}"#)
        .send()
        .await?;

    println!("{}", response.status());
    println!("{}", response.text().await?);
    Ok(())
}
